/*
 * Tests the capability grant table and the checks built on it. The table is built once and shared.
 * Tests count its operations per group, inspect each grant's windows, origin and scope link, and
 * check the command and service scopes. `check_access` is then run over the bundled table and a
 * hand-made one with a remote grant and a denial. Further tests cover URL, path and sidecar scope
 * checks and `LabelPattern` wildcard matching.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "context/capability.hpp"

namespace vellumin {
namespace {

// The table is built once and every test shares the same instance. A build failure is reported
// with its error text.
const CapabilityGrantTable& table() {
  static const CapabilityGrantTable built = [] {
    auto result = build_capability_grant();
    EXPECT_TRUE(result.has_value()) << result.error();
    return std::move(*result);
  }();
  return built;
}

// The 16 group counts add up to 147: 8+3+3+4+7+5+22+16+2+8+1+1+14+12+4+37.
TEST(CapabilityGrant, Grants147OperationsIn16Groups) {
  std::map<std::string, int> per_group;
  for (const auto& [key, entries] : table().allowed) {
    // Every key must split into a group and a non-empty operation. Only the group is counted, so a
    // stray key in a known group changes that group's count.
    auto name = split_operation(key);
    ASSERT_TRUE(name.has_value()) << key;
    ASSERT_FALSE(name->operation.empty()) << key;
    ++per_group[std::string(name->group)];
  }
  EXPECT_EQ(table().allowed.size(), 147u);
  const std::map<std::string, int> expected = {
      {"app", 8},       {"autostart", 3}, {"dialog", 3},  {"event", 4},   {"fs", 7},
      {"image", 5},     {"menu", 22},     {"notification", 16},          {"opener", 2},
      {"path", 8},      {"resources", 1}, {"shell", 1},   {"store", 14},  {"tray", 12},
      {"webview", 4},   {"window", 37},
  };
  EXPECT_EQ(per_group, expected);
  EXPECT_TRUE(table().denied.empty());
  // The table must have no denials, and `check_own_commands` must be false.
  EXPECT_FALSE(table().check_own_commands);
}

TEST(CapabilityGrant, EveryEntryNamesTheFourWindowsForLocalPagesOnly) {
  for (const auto& [key, entries] : table().allowed) {
    SCOPED_TRACE(key);
    // Only event and autostart keys carry two grants; every other key carries one.
    bool doubled = key.starts_with("plugin:event|") || key.starts_with("plugin:autostart|");
    EXPECT_EQ(entries.size(), doubled ? 2u : 1u);
    for (const auto& grant : entries) {
      std::vector<std::string> windows;
      for (const auto& p : grant.windows) windows.push_back(p.text());
      // The names are listed alphabetically, which differs from the window creation order in the
      // application context.
      EXPECT_EQ(windows, (std::vector<std::string>{"main", "overlay", "recorder", "settings"}));
      EXPECT_TRUE(grant.pages.empty());
      EXPECT_EQ(grant.origin, PageOrigin::Local);
      EXPECT_TRUE(grant.remote_urls.empty());
      // Only shell execute links to a scope, and its id 1 is the key read from `command_scopes` in
      // the Scopes test.
      if (key == "plugin:shell|execute") EXPECT_EQ(grant.scope_id, std::optional<uint64_t>(1));
      else EXPECT_FALSE(grant.scope_id.has_value());
    }
  }
}

TEST(CapabilityGrant, GrantsEveryOperationThePagesCall) {
  for (const char* key : {"plugin:window|get_all_windows", "plugin:window|show", "plugin:window|hide",
                          "plugin:window|set_focus", "plugin:window|set_ignore_cursor_events",
                          "plugin:event|listen", "plugin:event|unlisten", "plugin:store|load",
                          "plugin:store|get", "plugin:store|set", "plugin:store|save",
                          "plugin:dialog|save", "plugin:autostart|is_enabled",
                          "plugin:autostart|enable", "plugin:autostart|disable"})
    EXPECT_TRUE(table().allowed.contains(key)) << key;
}

TEST(CapabilityGrant, Scopes) {
  ASSERT_EQ(table().command_scopes.size(), 1u);
  const Scope& shell = table().command_scopes.at(1);
  ASSERT_EQ(shell.allow.size(), 1u);
  EXPECT_EQ(shell.allow[0], ScopeValue::parse(R"({"args":true,"name":"binaries/ffmpeg","sidecar":true})"));
  EXPECT_TRUE(shell.deny.empty());

  ASSERT_EQ(table().service_scopes.size(), 2u);
  EXPECT_EQ(table().service_scopes.at("fs"), Scope{});
  const Scope& opener = table().service_scopes.at("opener");
  EXPECT_EQ(opener.allow, (std::vector<ScopeValue>{ScopeValue{{"url", "mailto:*"}}, ScopeValue{{"url", "tel:*"}},
                                                   ScopeValue{{"url", "http://*"}},
                                                   ScopeValue{{"url", "https://*"}}}));
  EXPECT_TRUE(opener.deny.empty());
}

constexpr const char* kLocal = "vellumin://localhost/index.html";

// Own commands are names without the plugin prefix, including unknown ones. They pass from any
// window but only from the local page. Plugin operations also need a grant for that exact,
// case-sensitive name, a known window label, and a URL on the exact local host and scheme.
TEST(AccessCheck, DecidesEachRequest) {
  using V = AccessDecision::Verdict;
  struct Case {
    const char* command;
    const char* window;
    const char* url;
    V verdict;
  } cases[] = {
      // Own commands need no entry, from every window, but only from local pages.
      {"capture_fullscreen", "main", kLocal, V::OwnCommand},
      {"capture_fullscreen", "overlay", kLocal, V::OwnCommand},
      {"no_such_command", "settings", kLocal, V::OwnCommand},
      {"capture_fullscreen", "main", "https://example.com/", V::Refused},
      {"capture_fullscreen", "main", "about:blank", V::Refused},
      // Granted operations from any of the four windows, on any window they name.
      {"plugin:window|show", "main", kLocal, V::Operation},
      {"plugin:window|show", "recorder", kLocal, V::Operation},
      {"plugin:store|get", "settings", "vellumin://localhost/", V::Operation},
      {"plugin:shell|execute", "overlay", kLocal, V::Operation},
      {"plugin:autostart|enable", "main", kLocal, V::Operation},
      // Not granted: other services, other operations of granted groups.
      {"plugin:clipboard-manager|write_text", "main", kLocal, V::Refused},
      {"plugin:clipboard-manager|read_text", "overlay", kLocal, V::Refused},
      {"plugin:global-shortcut|register", "main", kLocal, V::Refused},
      {"plugin:shell|open", "main", kLocal, V::Refused},
      {"plugin:shell|spawn", "main", kLocal, V::Refused},
      {"plugin:window|set_title", "main", kLocal, V::Refused},
      {"plugin:window|minimize", "main", kLocal, V::Refused},
      {"plugin:window|create", "main", kLocal, V::Refused},
      {"plugin:window|unminimize", "main", kLocal, V::Refused},
      {"plugin:window|SHOW", "main", kLocal, V::Refused},
      {"plugin:window", "main", kLocal, V::Refused},
      {"plugin:", "main", kLocal, V::Refused},
      // A window outside the four, and remote or look-alike pages.
      {"plugin:window|show", "intruder", kLocal, V::Refused},
      {"plugin:window|show", "", kLocal, V::Refused},
      {"plugin:window|show", "main", "https://example.com/index.html", V::Refused},
      {"plugin:window|show", "main", "vellumin://localhost.example.com/index.html", V::Refused},
      {"plugin:window|show", "main", "vellumin://other/index.html", V::Refused},
      {"plugin:window|show", "main", "file:///index.html", V::Refused},
      {"plugin:window|show", "main", "", V::Refused},
  };
  for (const auto& c : cases) {
    // The window label fills both of the first two fields of `RequestSource`.
    auto decision = check_access(table(), c.command, RequestSource{c.window, c.window, c.url});
    EXPECT_EQ(decision.verdict, c.verdict) << c.command << " from " << c.window << " at " << c.url;
    // A grant pointer must come back with an Operation verdict and only then.
    EXPECT_EQ(decision.verdict == V::Operation, decision.grant != nullptr) << c.command;
  }
}

TEST(AccessCheck, RemoteEntriesAndDenials) {
  CapabilityGrantTable custom;
  CapabilityGrant remote;
  remote.windows.push_back(*LabelPattern::compile("main"));
  remote.origin = PageOrigin::Remote;
  remote.remote_urls.push_back(*LabelPattern::compile("https://trusted.example/*"));
  custom.allowed["plugin:app|name"] = {remote};
  CapabilityGrant any_window;
  any_window.windows.push_back(*LabelPattern::compile("*"));
  custom.allowed["plugin:app|version"] = {any_window};
  // The same remote grant is an allowance for "name" and a denial for "version". Its pattern
  // limits it to the trusted host's URLs.
  custom.denied["plugin:app|version"] = {remote};

  using V = AccessDecision::Verdict;
  auto verdict = [&](const char* command, const char* window, const char* url) {
    return check_access(custom, command, RequestSource{window, window, url}).verdict;
  };
  // The remote grant passes only for a URL its pattern matches.
  EXPECT_EQ(verdict("plugin:app|name", "main", "https://trusted.example/page"), V::Operation);
  EXPECT_EQ(verdict("plugin:app|name", "main", "https://other.example/page"), V::Refused);
  // A remote entry admits no local page.
  EXPECT_EQ(verdict("plugin:app|name", "main", kLocal), V::Refused);
  // The "*" window pattern admits any label. For the trusted remote page, the denial overrides the
  // "*" grant.
  EXPECT_EQ(verdict("plugin:app|version", "anything", kLocal), V::Operation);
  EXPECT_EQ(verdict("plugin:app|version", "main", "https://trusted.example/x"), V::Refused);
}

TEST(Scopes, OpenerAdmitsMailTelephoneAndWebLinksOnly) {
  const Scope& opener = *service_scope(table(), "opener");
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/", true},
      {"http://example.com/a?b=c", true},
      {"mailto:someone@example.com", true},
      {"tel:+15550100", true},
      {"https://", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com/", false},
      {"HTTPS://example.com/", false},
      {" https://example.com/", false},
      {"vellumin://localhost/index.html", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope_allows_url(opener, c.url), c.allowed) << c.url;

  // A deny pattern overrides the allow patterns for the URLs it matches, and leaves other URLs
  // unaffected.
  Scope with_denial = opener;
  with_denial.deny.push_back(ScopeValue{{"url", "https://blocked.example/*"}});
  EXPECT_FALSE(scope_allows_url(with_denial, "https://blocked.example/x"));
  EXPECT_TRUE(scope_allows_url(with_denial, "https://open.example/x"));
}

TEST(Scopes, FileAccessScopeOpensNoPath) {
  const Scope& fs = *service_scope(table(), "fs");
  // An empty scope admits no path, not even "*" or an empty one.
  for (const char* path : {"/", "/etc/passwd", "/tmp/x", "settings.json", "", "*"})
    EXPECT_FALSE(scope_allows_path(fs, path)) << path;
  // A service with no scope gives a null pointer, not an empty scope.
  EXPECT_EQ(service_scope(table(), "window"), nullptr);
}

// `"args": true` admits any argument list, unchecked. The sidecar flag must be set, and the name
// must equal "binaries/ffmpeg" exactly; a bare name, an absolute path, another binary or a
// wildcard name is refused.
TEST(Scopes, ShellRunsOnlyTheShippedEncoderWithAnyArguments) {
  const auto& grant = table().allowed.at("plugin:shell|execute").front();
  const Scope* scope = command_scope(table(), grant);
  ASSERT_NE(scope, nullptr);
  using Args = std::vector<std::string>;
  EXPECT_TRUE(scope_allows_sidecar(*scope, "binaries/ffmpeg", true, {}));
  EXPECT_TRUE(scope_allows_sidecar(*scope, "binaries/ffmpeg", true, Args{"-version"}));
  EXPECT_TRUE(scope_allows_sidecar(*scope, "binaries/ffmpeg", true, Args{"-i", "; rm -rf /", "$(x)"}));
  EXPECT_FALSE(scope_allows_sidecar(*scope, "binaries/ffmpeg", false, {}));
  EXPECT_FALSE(scope_allows_sidecar(*scope, "ffmpeg", true, {}));
  EXPECT_FALSE(scope_allows_sidecar(*scope, "/usr/bin/ffmpeg", true, {}));
  EXPECT_FALSE(scope_allows_sidecar(*scope, "binaries/sh", true, {}));
  EXPECT_FALSE(scope_allows_sidecar(*scope, "binaries/*", true, {}));

  // With a fixed argument list, only that exact list passes: different or missing arguments are
  // refused.
  Scope fixed{{ScopeValue::parse(R"({"args":["-version"],"name":"binaries/ffmpeg","sidecar":true})")}, {}};
  EXPECT_TRUE(scope_allows_sidecar(fixed, "binaries/ffmpeg", true, Args{"-version"}));
  EXPECT_FALSE(scope_allows_sidecar(fixed, "binaries/ffmpeg", true, Args{"-i", "x"}));
  EXPECT_FALSE(scope_allows_sidecar(fixed, "binaries/ffmpeg", true, {}));
}

// A pattern must match the whole label, case-sensitively. '*' matches any run of characters,
// including none, so "**" matches "x" and "*" matches "". An empty pattern fails to compile.
TEST(LabelPatterns, MatchWholeLabelsWithWildcards) {
  struct Case {
    const char* pattern;
    const char* label;
    bool match;
  } cases[] = {
      {"main", "main", true},        {"main", "main2", false},   {"main", "Main", false},
      {"main", "", false},           {"*", "", true},            {"*", "anything", true},
      {"rec*", "recorder", true},    {"rec*", "overlay", false}, {"*er", "recorder", true},
      {"a*b*c", "axxbyyc", true},    {"a*b*c", "axxbyy", false}, {"**", "x", true},
  };
  for (const auto& c : cases) {
    auto pattern = LabelPattern::compile(c.pattern);
    ASSERT_TRUE(pattern.has_value()) << c.pattern;
    EXPECT_EQ(pattern->matches(c.label), c.match) << c.pattern << " ~ " << c.label;
  }
  EXPECT_FALSE(LabelPattern::compile("").has_value());
}

}  // namespace
}  // namespace vellumin
