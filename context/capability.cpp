/*
 * Builds the compiled-in access table and answers, for each request, whether a page may call a
 * command and which scope then limits it. build_capability_grant copies one base grant under every
 * operation key and adds the command and service scopes. check_access classifies the sender's URL,
 * consults denied before allowed, and returns the admitting grant. Services then fetch a scope
 * with command_scope or service_scope and test values with the scope_allows_* functions, where a
 * matching deny entry wins. Labels and scopes use the same wildcard matcher.
 */
#include "context/capability.hpp"

#include <algorithm>
#include <initializer_list>

namespace vellumin {

namespace {

// Iterative wildcard match: on a mismatch, let the last "*" take one more character.
bool wildcard_match(std::string_view pattern, std::string_view text) {
  // p and t walk the pattern and the text, star remembers the last '*' and resume the text
  // position it was tried from, so backtracking needs no recursion. Example: "a*c" against "abc":
  // 'a' matches, '*' sets star=1 and resume=1, 'c' fails against 'b', so p returns to 2 and t to
  // 2, then 'c' matches: true.
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

struct Group {
  const char* name;
  std::initializer_list<const char*> operations;
  // check_access stops at the first grant that admits, so identical copies never change a verdict.
  int entries = 1;  // identical entries per key
  std::optional<uint64_t> scope_id;
};

// What each service opens to the pages. The window group adds the
// operations the pages move and show windows with to its default queries;
// the process service grants execute alone, in the encoder's scope.
const Group kGroups[] = {
    {"window",
     {"activity_name", "available_monitors", "close", "current_monitor", "cursor_position",
      "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
      "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused", "is_fullscreen",
      "is_maximizable", "is_maximized", "is_minimizable", "is_minimized", "is_resizable",
      "is_visible", "monitor_from_point", "outer_position", "outer_size", "primary_monitor",
      "scale_factor", "scene_identifier", "set_always_on_top", "set_focus",
      "set_ignore_cursor_events", "set_position", "set_size", "show", "start_dragging", "theme",
      "title"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}, 2},
    {"app",
     {"bundle_type", "identifier", "name", "platform_version", "register_listener",
      "remove_listener", "supports_multiple_windows", "version"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"resources", {"close"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
      "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
      "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
      "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"store",
     {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
      "reset", "save", "set", "values"}},
    {"dialog", {"message", "open", "save"}},
    {"autostart", {"disable", "enable", "is_enabled"}, 2},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
      "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"fs",
     {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
      "read_text_file_lines_next"}},
    {"shell", {"execute"}, 1, 1},
};

// Each label compiles as a wildcard pattern, but none holds a '*', so each matches only its own
// label.
const char* const kWindows[] = {"main", "overlay", "recorder", "settings"};

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view text) {
  return std::ranges::any_of(patterns, [&](const LabelPattern& p) { return p.matches(text); });
}

// The sender's window label or its page label must match. A Local grant then takes only local
// pages, and a Remote grant only non-local pages whose URL matches one of remote_urls.
bool entry_admits(const CapabilityGrant& grant, const RequestSource& source, bool local) {
  bool target = any_matches(grant.windows, source.window_label) ||
                any_matches(grant.pages, source.page_label);
  if (!target) return false;
  if (grant.origin == PageOrigin::Local) return local;
  return !local && any_matches(grant.remote_urls, source.url);
}

const CapabilityGrant* find_admitting(const std::map<std::string, std::vector<CapabilityGrant>>& map,
                                      std::string_view command, const RequestSource& source,
                                      bool local) {
  auto it = map.find(std::string(command));
  if (it == map.end()) return nullptr;
  for (const auto& grant : it->second)
    if (entry_admits(grant, source, local)) return &grant;
  return nullptr;
}

// Only entries holding a string under key take part; an entry without it, or with another kind of
// value, is skipped.
bool denied_by(const Scope& scope, std::string_view key, std::string_view value) {
  for (const auto& entry : scope.deny) {
    auto it = entry.find(key);
    if (it != entry.end() && it->is_string() && wildcard_match(it->get<std::string>(), value)) return true;
  }
  return false;
}

bool allowed_by(const Scope& scope, std::string_view key, std::string_view value) {
  // A value matched by any deny pattern is refused even when an allow entry also matches it. With
  // no allow entry matching, the answer is false, so an empty scope admits nothing.
  if (denied_by(scope, key, value)) return false;
  for (const auto& entry : scope.allow) {
    auto it = entry.find(key);
    if (it != entry.end() && it->is_string() && wildcard_match(it->get<std::string>(), value)) return true;
  }
  return false;
}

}  // namespace

Result<LabelPattern> LabelPattern::compile(std::string_view text) {
  // The only text refused; any other text, stars included, is kept as it is.
  if (text.empty()) return fail("an empty pattern matches nothing");
  LabelPattern pattern;
  pattern.text_ = std::string(text);
  return pattern;
}

bool LabelPattern::matches(std::string_view label) const { return wildcard_match(text_, label); }

Result<CapabilityGrantTable> build_capability_grant() {
  CapabilityGrant entry;
  // The base grant has the window patterns, no page labels, Local origin and no scope. Every group
  // copies it.
  for (const char* label : kWindows) {
    auto pattern = LabelPattern::compile(label);
    if (!pattern) return fail("window pattern " + std::string(label) + ": " + pattern.error());
    entry.windows.push_back(std::move(*pattern));
  }

  CapabilityGrantTable table;
  for (const Group& group : kGroups) {
    // Only a group with a scope_id (here the shell group, id 1) gives its grants a command scope.
    CapabilityGrant grant = entry;
    grant.scope_id = group.scope_id;
    for (const char* operation : group.operations) {
      std::string key = "plugin:" + std::string(group.name) + "|" + operation;
      // assign replaces any earlier list for the key with group.entries copies, for example two
      // for each event operation.
      table.allowed[key].assign(size_t(group.entries), grant);
    }
  }

  // The pages may start the shipped encoder, with any arguments, and nothing else.
  table.command_scopes[1] = Scope{
      {ScopeValue{{"args", true}, {"name", "binaries/ffmpeg"}, {"sidecar", true}}}, {}};
  // This scope has no allow entries, so scope_allows_path refuses every path tested against it.
  table.service_scopes["fs"] = Scope{};
  Scope opener;
  for (const char* url : {"mailto:*", "tel:*", "http://*", "https://*"})
    opener.allow.push_back(ScopeValue{{"url", url}});
  table.service_scopes["opener"] = std::move(opener);
  return table;
}

// The returned views point into command and live only as long as its text. Without a '|', as in
// "plugin:window", the operation part is empty.
std::optional<OperationName> split_operation(std::string_view command) {
  constexpr std::string_view prefix = "plugin:";
  if (!command.starts_with(prefix)) return std::nullopt;
  auto rest = command.substr(prefix.size());
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return OperationName{rest, {}};
  return OperationName{rest.substr(0, bar), rest.substr(bar + 1)};
}

bool is_local_page(std::string_view url) {
  constexpr std::string_view origin = "vellumin://localhost";
  if (!url.starts_with(origin)) return false;
  auto rest = url.substr(origin.size());
  return rest.empty() || rest.front() == '/';
}

AccessDecision check_access(const CapabilityGrantTable& table, std::string_view command,
                            const RequestSource& source) {
  using Verdict = AccessDecision::Verdict;
  // A command without the "plugin:" prefix is an own command. From a local page it passes without
  // a grant unless check_own_commands is set; from any other page it must pass both maps.
  bool local = is_local_page(source.url);
  bool own = !command.starts_with("plugin:");
  if (own && local && !table.check_own_commands) return {Verdict::OwnCommand, nullptr};
  if (find_admitting(table.denied, command, source, local)) return {Verdict::Refused, nullptr};
  const CapabilityGrant* grant = find_admitting(table.allowed, command, source, local);
  if (!grant) return {Verdict::Refused, nullptr};
  // The admitting grant is returned so the caller can look up its command scope.
  return {own ? Verdict::OwnCommand : Verdict::Operation, grant};
}

std::string not_allowed_text(std::string_view command) {
  return "Command " + std::string(command) + " not allowed by ACL";
}

std::string not_found_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

const Scope* service_scope(const CapabilityGrantTable& table, std::string_view group) {
  auto it = table.service_scopes.find(std::string(group));
  return it == table.service_scopes.end() ? nullptr : &it->second;
}

const Scope* command_scope(const CapabilityGrantTable& table, const CapabilityGrant& grant) {
  if (!grant.scope_id) return nullptr;
  auto it = table.command_scopes.find(*grant.scope_id);
  return it == table.command_scopes.end() ? nullptr : &it->second;
}

bool scope_allows_url(const Scope& scope, std::string_view url) { return allowed_by(scope, "url", url); }

bool scope_allows_path(const Scope& scope, std::string_view path) {
  return allowed_by(scope, "path", path);
}

bool scope_allows_sidecar(const Scope& scope, std::string_view program, bool sidecar,
                          const std::vector<std::string>& args) {
  // An entry fits only when it is a map whose name equals program and whose sidecar flag (absent
  // counts as false) equals sidecar. Its args must also admit the list: absent admits no
  // arguments, true any, false none, and a list only the same strings in the same order and count.
  auto fits = [&](const ScopeValue& entry) {
    if (!entry.is_object()) return false;
    auto name = entry.find("name");
    if (name == entry.end() || *name != ScopeValue(program)) return false;
    auto flag = entry.find("sidecar");
    if ((flag != entry.end() && *flag == ScopeValue(true)) != sidecar) return false;
    auto allowed = entry.find("args");
    if (allowed == entry.end()) return args.empty();
    if (allowed->is_boolean()) return allowed->get<bool>() || args.empty();
    if (!allowed->is_array() || allowed->size() != args.size()) return false;
    for (size_t i = 0; i < args.size(); ++i)
      if ((*allowed)[i] != ScopeValue(args[i])) return false;
    return true;
  };
  // A fitting deny entry refuses first, whatever the allow entries say.
  if (std::ranges::any_of(scope.deny, fits)) return false;
  return std::ranges::any_of(scope.allow, fits);
}

}  // namespace vellumin
