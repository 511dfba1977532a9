# Crash reports name each module by its build id (ELF) or CodeView record (PE), so that the
# service can match a report to the exact build; the linker writes one into every program.
target_link_options(brivon_platform INTERFACE "LINKER:--build-id")
