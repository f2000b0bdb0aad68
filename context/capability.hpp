#pragma once
// The access-control capability: which platform operations the pages may
// call, from which windows and kinds of page, and in which scope.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.hpp"

namespace vellumin {

// A scope value: null, boolean, number, text, list, or map with sorted keys.
using ScopeValue = nlohmann::json;

struct Scope {
  std::vector<ScopeValue> allow;
  std::vector<ScopeValue> deny;
  bool operator==(const Scope&) const = default;
};

// A wildcard pattern, "*" standing for any run of characters; checked when
// the table is built.
class LabelPattern {
 public:
  static Result<LabelPattern> compile(std::string_view text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }
  bool operator==(const LabelPattern&) const = default;

 private:
  std::string text_;
};

enum class PageOrigin { Local, Remote };

struct CapabilityGrant {
  std::vector<LabelPattern> windows;
  std::vector<LabelPattern> pages;  // page labels
  PageOrigin origin = PageOrigin::Local;
  std::vector<LabelPattern> remote_urls;  // the addresses a remote entry admits
  std::optional<uint64_t> scope_id;       // into CapabilityGrantTable::command_scopes
  bool operator==(const CapabilityGrant&) const = default;
};

struct CapabilityGrantTable {
  // Operation key ("plugin:window|show") -> entries; one matching entry admits.
  std::map<std::string, std::vector<CapabilityGrant>> allowed;
  std::map<std::string, std::vector<CapabilityGrant>> denied;
  std::map<uint64_t, Scope> command_scopes;
  std::map<std::string, Scope> service_scopes;  // group name -> scope
  bool check_own_commands = false;
};

// The compiled-in table: 147 operations of 16 groups for the four windows,
// local pages only. Fails only when a pattern does not compile.
Result<CapabilityGrantTable> build_capability_grant();

// "plugin:window|show" -> {"window", "show"}; none for an own command's name.
struct OperationName {
  std::string_view group;
  std::string_view operation;
};
std::optional<OperationName> split_operation(std::string_view command);

// Pages served by the embedded bundle ("vellumin://localhost/...") are local.
bool is_local_page(std::string_view url);

// Who sent a request.
struct RequestSource {
  std::string_view window_label;
  std::string_view page_label;
  std::string_view url;
};

struct AccessDecision {
  enum class Verdict { OwnCommand, Operation, Refused };
  Verdict verdict = Verdict::Refused;
  const CapabilityGrant* grant = nullptr;  // the admitting entry, for Operation
};

AccessDecision check_access(const CapabilityGrantTable& table, std::string_view command,
                            const RequestSource& source);

// "Command NAME not allowed by ACL" / "Command NAME not found".
std::string not_allowed_text(std::string_view command);
std::string not_found_text(std::string_view command);

// ---- Scopes, as the services apply them -----------------------------------

// The scope of a group's service, none when the group has none.
const Scope* service_scope(const CapabilityGrantTable& table, std::string_view group);
const Scope* command_scope(const CapabilityGrantTable& table, const CapabilityGrant& grant);

// A deny entry wins; then an allow entry's "url" (or "path") pattern must match.
bool scope_allows_url(const Scope& scope, std::string_view url);
bool scope_allows_path(const Scope& scope, std::string_view path);
// A sidecar run: `program` as named in the bundle ("binaries/ffmpeg"); an
// entry's "args" true admits any arguments, false none, a list exactly those.
bool scope_allows_sidecar(const Scope& scope, std::string_view program, bool sidecar,
                          const std::vector<std::string>& args);

}  // namespace vellumin
