#include "src/update_notify.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "src/support/system_error.hpp"
#include "tests/update_notify/update_fixture.hpp"

namespace brivon::update_check {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::UpdateFixture;

const AvailableUpdate UPDATE{"0.3.0-beta.1+b.7", "HTTPS://example.com/brivon/0.3.0"};

TEST(AvailableUpdateJson, CompactObjectWithVersionFirstOrNull) {
  EXPECT_EQ(serialize_available_update(UPDATE),
            R"({"version":"0.3.0-beta.1+b.7","pageUrl":"HTTPS://example.com/brivon/0.3.0"})");
  EXPECT_EQ(serialize_available_update({"1.0.0", "https://example.com/\"a\\b\"\n"}),
            R"({"version":"1.0.0","pageUrl":"https://example.com/\"a\\b\"\n"})");
  EXPECT_EQ(available_update_to_json(std::nullopt), "null");
  EXPECT_EQ(available_update_to_json(UPDATE), serialize_available_update(UPDATE));
}

TEST(EscapeXmlText, ReplacesTheFiveSpecialCharactersAmpersandFirst) {
  EXPECT_EQ(escape_xml_text("1.0.0-rc.1+b-7"), "1.0.0-rc.1+b-7");
  EXPECT_EQ(escape_xml_text(R"(a&b<c>d"e'f)"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(escape_xml_text("&lt;&&"), "&amp;lt;&amp;&amp;");
  EXPECT_EQ(escape_xml_text(""), "");
}

TEST(ShowUpdateToast, BuildsTheDocumentAndPlainTexts) {
  testing::FakeToast toast;
  ASSERT_TRUE(show_update_toast("1.2.3<&>", toast).has_value());
  const auto shown = toast.shown();
  ASSERT_EQ(shown.size(), 1U);
  const auto& content = shown[0];
  EXPECT_EQ(content.app_id, "com.kelpwork.brivon");
  EXPECT_EQ(content.document,
            "<toast><visual><binding template=\"ToastGeneric\"><text>Update available</text>"
            "<text>Brivon 1.2.3&lt;&amp;&gt; is ready to download.</text></binding></visual></toast>");
  EXPECT_EQ(content.title, "Update available");
  EXPECT_EQ(content.text, "Brivon 1.2.3<&> is ready to download.");
  // What the application id is registered with: the name and the application icon as a PNG.
  EXPECT_EQ(content.app_name, "Brivon");
  const std::vector<std::uint8_t> png_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  ASSERT_GT(content.icon_png.size(), png_signature.size());
  EXPECT_TRUE(std::equal(png_signature.begin(), png_signature.end(), content.icon_png.begin()));
}

TEST(ShowUpdateToast, ErrorTextIsTheWindowsErrorOrTheSystemsText) {
  testing::FakeToast toast;
  toast.failure = platform::ToastFailure{0x80070490U, {}};
  EXPECT_EQ(show_update_toast("1.0.0", toast).error(), support::windows_error_text(0x80070490U));
  EXPECT_THAT(show_update_toast("1.0.0", toast).error(), ::testing::HasSubstr("0x80070490"));
  toast.failure = platform::ToastFailure{std::nullopt, "Could not connect: No such file or directory"};
  EXPECT_EQ(show_update_toast("1.0.0", toast).error(), "Could not connect: No such file or directory");
}

// Records what UpdateState held at the moment the event went out.
class ObservingApp : public testing::FakeApp {
 public:
  platform::framework::FwStatus emit(std::string_view event, std::string payload_json) override {
    held_at_emit = state<UpdateState>()->available();
    return FakeApp::emit(event, std::move(payload_json));
  }
  std::optional<AvailableUpdate> held_at_emit;
};

TEST(PublishAvailableUpdate, StoresBeforeTheEventAndTheEventCarriesTheAnswer) {
  auto app = std::make_shared<ObservingApp>();
  auto updates = std::make_shared<UpdateState>();
  app->manage(updates);
  EXPECT_EQ(available_update_to_json(updates->available()), "null");

  log::LogCapture capture;
  publish_available_update(*app, UPDATE);

  EXPECT_EQ(app->held_at_emit, UPDATE);
  EXPECT_EQ(updates->available(), UPDATE);
  ASSERT_EQ(app->emitted().size(), 1U);
  EXPECT_EQ(app->emitted()[0].event, "brivon://update-available");
  EXPECT_EQ(app->emitted()[0].payload, available_update_to_json(updates->available()));
  EXPECT_THAT(testing::log_lines(capture), IsEmpty());
}

TEST(PublishAvailableUpdate, FailedEventIsWarnedAndReportedAndTheValueStays) {
  UpdateFixture f;
  f.app->fail("emit", "no event loop");
  log::LogCapture capture;
  publish_available_update(*f.app, UPDATE);

  EXPECT_THAT(testing::log_lines(capture),
              ElementsAre("WARN brivon::update_check: could not notify frontend about available update: no event loop"));
  EXPECT_THAT(f.recorder->reports(), ElementsAre(testing::UPDATE_CHECK_FAILED_REPORT));
  EXPECT_EQ(f.updates->available(), UPDATE);
}

TEST(ToastUpdateOnce, OnlyAnEqualSavedVersionHoldsTheToastBack) {
  struct Case {
    std::optional<std::string> saved;
    bool toasted;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {"0.3.0-beta.1+b.7", false},
      {"0.2.1", true},
      {"9.0.0", true},
      {"0.3.0-beta.1", true},  // build metadata makes it another version
      {"0.3.0-BETA.1+b.7", true},
  };
  for (const auto& c : cases) {
    settings::Settings initial;
    initial.last_update_toast_version = c.saved;
    UpdateFixture f(initial);
    log::LogCapture capture;
    toast_update_once(*f.app, UPDATE, f.toast);

    SCOPED_TRACE(c.saved.value_or("(none)"));
    EXPECT_EQ(f.toast.shown().size(), c.toasted ? 1U : 0U);
    EXPECT_EQ(f.state->settings_snapshot().last_update_toast_version, c.toasted ? UPDATE.version : c.saved);
    // The file is written only after a toast.
    EXPECT_EQ(std::filesystem::exists(f.state->settings_path()), c.toasted);
    if (c.toasted) {
      EXPECT_EQ(f.saved_toast_version(), UPDATE.version);
    }
    EXPECT_THAT(testing::log_lines(capture), IsEmpty());
    EXPECT_THAT(f.recorder->reports(), IsEmpty());
  }
}

TEST(ToastUpdateOnce, RefusedToastIsOneInfoLineAndNothingIsSaved) {
  settings::Settings initial;
  initial.last_update_toast_version = "0.2.1";
  UpdateFixture f(initial);
  f.toast.failure = platform::ToastFailure{0x80070490U, {}};
  log::LogCapture capture;
  toast_update_once(*f.app, UPDATE, f.toast);

  EXPECT_THAT(testing::log_lines(capture),
              ElementsAre("INFO brivon::update_check: Windows update toast unavailable: " +
                          support::windows_error_text(0x80070490U)));
  EXPECT_EQ(f.state->settings_snapshot().last_update_toast_version, "0.2.1");
  EXPECT_FALSE(std::filesystem::exists(f.state->settings_path()));
  EXPECT_THAT(f.recorder->reports(), IsEmpty());

  // The next start tries again.
  f.toast.failure.reset();
  toast_update_once(*f.app, UPDATE, f.toast);
  EXPECT_EQ(f.toast.shown().size(), 2U);
  EXPECT_EQ(f.saved_toast_version(), UPDATE.version);
}

TEST(ToastUpdateOnce, FailedSaveIsWarnedAndReportedAndTheOldValueKept) {
  testing::TempDir dir;
  settings::Settings initial;
  initial.last_update_toast_version = "0.2.0";
  UpdateFixture f(initial, UpdateFixture::unwritable_settings_path(dir));
  log::LogCapture capture;
  toast_update_once(*f.app, UPDATE, f.toast);

  EXPECT_EQ(f.toast.shown().size(), 1U);
  const auto lines = testing::log_lines(capture);
  ASSERT_EQ(lines.size(), 1U);
  EXPECT_THAT(lines[0], ::testing::StartsWith("WARN brivon::update_check: could not persist update toast version: "
                                              "could not create settings directory: "));
  EXPECT_THAT(f.recorder->reports(), ElementsAre(testing::UPDATE_CHECK_FAILED_REPORT));
  EXPECT_EQ(f.state->settings_snapshot().last_update_toast_version, "0.2.0");

  // Without a saved version the toast comes again next time.
  toast_update_once(*f.app, UPDATE, f.toast);
  EXPECT_EQ(f.toast.shown().size(), 2U);
}

}  // namespace
}  // namespace brivon::update_check
