/*
 * Tests the application context and the version parser. A context is built once from an empty
 * embedded asset table and shared by the tests. The tests check its product and package metadata,
 * the identifier format, and the four window definitions compared flag by flag. They also check
 * the bundled file lists and the default window icon. Separately, a context built from a given
 * table must keep that table. A table of version strings checks that `parse_semver` accepts or
 * rejects each one, and that it gives the right fields or a non-empty error.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "context/application_context.hpp"

namespace vellumin {
namespace {

// The context is built on the first call and every later call returns that same instance. If the
// build fails, the failed expectation shows the error message.
const ApplicationContext& context() {
  static const ApplicationContext built = [] {
    auto result = build_application_context(EmbeddedAssetTable{});
    EXPECT_TRUE(result.has_value()) << result.error();
    return std::move(*result);
  }();
  return built;
}

TEST(ApplicationContext, NamesTheProductAndItsPackage) {
  const auto& c = context();
  EXPECT_EQ(c.product_name, "Vellumin");
  // The last two fields hold the pre-release and build parts; the parser cases below show
  // `"1.0.0-rc.1"` giving `"rc.1"` in the fourth field.
  EXPECT_EQ(c.version, (SemVer{2, 0, 0, "", ""}));
  EXPECT_EQ(c.identifier, "org.vellumin.app");
  EXPECT_EQ(c.package.name, "Vellumin");
  EXPECT_EQ(c.package.version, c.version);
  EXPECT_FALSE(c.package.authors.empty());
  EXPECT_EQ(c.package.description,
            "Vellumin - Professional Screenshot, Annotation & Screen Recording Tool");
  EXPECT_EQ(c.package.package_name, "vellumin");
}

TEST(ApplicationContext, IdentifierIsLowerCaseReverseDomain) {
  const std::string& id = context().identifier;
  // Starts with one empty label so that each '.' opens the next one. `"org.a.app"` gives three
  // labels. A leading, trailing or doubled dot leaves an empty label, which the loop below
  // rejects.
  std::vector<std::string> labels{""};
  for (char ch : id) {
    if (ch == '.') labels.emplace_back();
    else labels.back() += ch;
  }
  // An identifier with no dot is a single label and fails here.
  ASSERT_GE(labels.size(), 2u);
  for (const auto& label : labels) {
    ASSERT_FALSE(label.empty()) << id;
    // Only lowercase letters, digits and '-' may appear; an uppercase letter or an underscore
    // fails.
    for (char ch : label) EXPECT_TRUE((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-') << id;
  }
}

// One row per window: label, title, size, then the 26 flags in the order of
// the window configuration.
struct WindowRow {
  const char* label;
  const char* title;
  double width, height;
  // Stored as 0/1 ints so each row reads as a grid. Index i means the same flag here, in
  // `kFlagNames` and in `flags_of`.
  std::array<int, 26> flags;
};

// Printed beside a failing flag. This order must stay in step with `flags_of` and with the columns
// of each row.
constexpr const char* kFlagNames[26] = {
    "create", "dragDropEnabled", "center", "resizable", "maximizable", "minimizable", "closable",
    "fullscreen", "focus", "focusable", "transparent", "maximized", "visible", "decorations",
    "alwaysOnBottom", "alwaysOnTop", "visibleOnAllWorkspaces", "contentProtected", "skipTaskbar",
    "hiddenTitle", "acceptFirstMouse", "shadow", "incognito", "zoomHotkeysEnabled",
    "browserExtensionsEnabled", "useHttpsScheme"};

// Each bool becomes 0 or 1 in `kFlagNames` order. A new flag needs the size 26 changed in
// `WindowRow`, `kFlagNames` and here.
std::array<int, 26> flags_of(const WindowDefinition& d) {
  return {d.create, d.drag_drop_enabled, d.center, d.resizable, d.maximizable, d.minimizable,
          d.closable, d.fullscreen, d.focus, d.focusable, d.transparent, d.maximized, d.visible,
          d.decorations, d.always_on_bottom, d.always_on_top, d.visible_on_all_workspaces,
          d.content_protected, d.skip_taskbar, d.hidden_title, d.accept_first_mouse, d.shadow,
          d.incognito, d.zoom_hotkeys_enabled, d.browser_extensions_enabled, d.use_https_scheme};
}

TEST(ApplicationContext, DefinesTheFourWindowsInCreationOrder) {
  //                      cr dd ce rs mx mn cl fs fo fa tr ma vi de ab at va cp st ht af sh in zh be uh
  const WindowRow rows[] = {
      {"main", "Vellumin", 460, 420,
       {1, 1, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"overlay", "Vellumin Overlay", 1280, 800,
       {1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"settings", "Vellumin Settings", 500, 520,
       {1, 1, 1, 0, 0, 1, 1, 0, 1, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}},
      {"recorder", "Vellumin Recorder", 1280, 800,
       {1, 1, 0, 0, 1, 1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
  };
  const auto& windows = context().windows;
  // Asserted first so that `windows[i]` is never read past the end. Because `rows[i]` is compared
  // with `windows[i]`, the creation order is checked as well.
  ASSERT_EQ(windows.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const auto& def = windows[i];
    const auto& row = rows[i];
    // Adds the window label to every failure reported in this iteration.
    SCOPED_TRACE(row.label);
    EXPECT_EQ(def.label, row.label);
    EXPECT_EQ(def.title, row.title);
    EXPECT_EQ(def.url, "index.html");
    EXPECT_EQ(def.width, row.width);
    EXPECT_EQ(def.height, row.height);
    auto flags = flags_of(def);
    for (size_t f = 0; f < flags.size(); ++f) EXPECT_EQ(flags[f], row.flags[f]) << kFlagNames[f];
  }
}

TEST(ApplicationContext, BundlesTheIconFilesAndTheEncoder) {
  const auto& bundle = context().bundle;
  EXPECT_EQ(bundle.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                                    "icons/128x128@2x.png", "icons/icon.icns",
                                                    "icons/icon.ico"}));
  EXPECT_EQ(bundle.external_binaries, (std::vector<std::string>{"binaries/ffmpeg"}));
}

TEST(ApplicationContext, DefaultWindowIconIsA16By16RgbaPicture) {
  const auto& icon = context().default_window_icon;
  ASSERT_TRUE(icon.has_value());
  EXPECT_EQ(icon->width, 16u);
  EXPECT_EQ(icon->height, 16u);
  // 16 × 16 pixels × 4 bytes per pixel = 1024.
  ASSERT_EQ(icon->rgba.size(), 1024u);
  // A drawing, not a blank: transparent corners around an opaque middle.
  EXPECT_EQ(icon->rgba[3], 0);
  // Byte 3 is the alpha of pixel (0,0). (8*16+8)*4+3 = 539 is the alpha of the pixel at row 8,
  // column 8.
  EXPECT_EQ(icon->rgba[(8 * 16 + 8) * 4 + 3], 255);
}

TEST(ApplicationContext, TakesTheAssetTableOver) {
  static const EmbeddedAsset entries[] = {{"/index.html", "text/html", {}, 0}};
  // The one entry has no data and size 0. Only the entry list and the script hash are read back,
  // so the entry is never decoded.
  auto built = build_application_context(EmbeddedAssetTable(entries, "'sha256-x'"));
  ASSERT_TRUE(built.has_value());
  ASSERT_EQ(built->assets.entries().size(), 1u);
  EXPECT_EQ(built->assets.entries()[0].path, "/index.html");
  EXPECT_EQ(built->assets.script_hash(), "'sha256-x'");
}

// The failing cases cover a missing or extra part, leading zeros in a number and in a numeric
// pre-release part, empty pre-release or build text, an empty dot-separated identifier, a letter
// or a prefix, an empty string, and a major number of 2^64.
TEST(SemanticVersion, ParsesStrictly) {
  struct Case {
    const char* text;
    bool ok;
    SemVer version;
  } cases[] = {
      {"2.0.0", true, {2, 0, 0, "", ""}},
      {"10.20.30", true, {10, 20, 30, "", ""}},
      {"1.0.0-rc.1", true, {1, 0, 0, "rc.1", ""}},
      {"1.0.0-alpha-beta+build.007", true, {1, 0, 0, "alpha-beta", "build.007"}},
      {"1.0.0+20240501", true, {1, 0, 0, "", "20240501"}},
      {"1.0", false, {}},
      {"1.0.0.0", false, {}},
      {"01.0.0", false, {}},
      {"1.0.0-01", false, {}},
      {"1.0.0-", false, {}},
      {"1.0.0+", false, {}},
      {"1.0.0-a..b", false, {}},
      {"1.x.0", false, {}},
      {"v1.0.0", false, {}},
      {"", false, {}},
      {"18446744073709551616.0.0", false, {}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_semver(c.text);
    EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
    // Fields are compared only when success was expected. An unexpected success has already failed
    // above. Every rejection must carry a non-empty message.
    if (parsed && c.ok) {
      EXPECT_EQ(*parsed, c.version) << c.text;
    } else if (!parsed) {
      EXPECT_FALSE(parsed.error().empty());
    }
  }
}

}  // namespace
}  // namespace vellumin
