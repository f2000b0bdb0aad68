#include "pages/page_message.hpp"

namespace vellumin {

namespace {

Result<PageMessage> decode_parsed(std::expected<Json, JsonRefusal> parsed) {
  if (!parsed && parsed.error() == JsonRefusal::TooDeep)
    return fail("malformed request: nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  if (!parsed || !parsed->is_object()) return fail("malformed request: a JSON object is expected");
  Json& message = *parsed;
  auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty())
    return fail("malformed request: \"cmd\" must be a command name");
  PageMessage out{cmd->get<std::string>(), Json::object()};
  if (auto args = message.find("args"); args != message.end() && !args->is_null()) {
    if (!args->is_object()) return fail("malformed request: \"args\" must be an object");
    out.args = std::move(*args);
  }
  return out;
}

}  // namespace

Result<PageMessage> decode_page_message(std::string_view text) { return decode_parsed(parse_json(text)); }

Result<PageMessage> decode_page_message(std::string&& text) { return decode_parsed(parse_json(std::move(text))); }

namespace {

// Text that is not UTF-8 (a path, a process's output) is repaired, not refused.
void append_dumped(std::string& out, const Json& value) {
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// No byte needs escaping; written branch-free so the compiler vectorises it.
bool is_plain_text(std::string_view text) {
  unsigned char needs_escape = 0;
  for (unsigned char c : text) needs_escape |= (c < 0x20) | (c == '"') | (c == '\\') | (c >= 0x80);
  return needs_escape == 0;
}

void append_string(std::string& out, const std::string& text) {
  if (!is_plain_text(text)) return append_dumped(out, Json(text));
  // Room for what follows a long text too: growing a string of megabytes
  // again would copy it once more into fresh memory.
  if (out.capacity() < out.size() + text.size() + 2) out.reserve(out.size() + text.size() + 256);
  out += '"';
  out += text;
  out += '"';
}

// A screenshot's answer carries megabytes of base64: copying it into a wire
// object and escaping it byte by byte would cost more than encoding its PNG's
// rows, so plain text is written through as it is.
void append_json(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return append_string(out, value.get_ref<const std::string&>());
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_string(out, key);
        out += ':';
        append_json(out, item);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        append_json(out, item);
      }
      out += ']';
      return;
    }
    default:
      return append_dumped(out, value);
  }
}

}  // namespace

std::string encode_page_answer(const Result<Json>& answer) {
  std::string out;
  if (answer) {
    out = "{\"ok\":";
    append_json(out, *answer);
  } else {
    out = "{\"err\":";
    append_string(out, answer.error());
  }
  out += '}';
  return out;
}

void read_page_post(PagePost post, const std::function<void(Request&)>& route) {
  // Taken over: the text is gone before the command runs.
  auto message = decode_page_message(std::move(post.text));
  if (!message) return post.reply(encode_page_answer(fail(message.error())));
  Request request;
  request.command = std::move(message->command);
  request.args = std::move(message->args);
  request.window_label = std::move(post.window_label);
  request.page_url = std::move(post.page_url);
  request.reply = [reply = std::move(post.reply)](Result<Json> answer) { reply(encode_page_answer(answer)); };
  route(request);
}

}  // namespace vellumin
