#include "src/startup.hpp"

int main() { brivon::startup::run_app(); }
