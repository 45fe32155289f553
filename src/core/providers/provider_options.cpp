/*
 * Reads the optional "opts" argument of three calls into typed records, and finds repeated keys in
 * the raw argument text. Each reader keeps a static table of Field entries, each a camelCase key
 * paired with a setter lambda. read_record accepts an absent or null value (no record), an object
 * matched by key, or an array matched by position in table order. repeated_opts_key scans the raw
 * text with a SAX handler, because a repeated key would otherwise vanish once the text is parsed
 * into an object. repeated_key_reason formats the message for the key it finds.
 */
#include "core/providers/provider_options.h"

#include <functional>
#include <set>
#include <vector>

namespace trellick {
namespace {

Error invalid_type(const Json& value, std::string_view expected) {
  return make_error(invalid_type_text(value, expected));
}

constexpr std::string_view kText = "a string";

// One field of a record: its camelCase key and how a present value is stored.
template <typename Record>
struct Field {
  // Compared exactly with the object keys, so a snake_case spelling such as "base_url" is skipped
  // as unknown.
  std::string_view key;
  std::function<Status(Record&, const Json&)> read;
};

template <typename Record>
Status read_text(std::string Record::*member, Record& record, const Json& value) {
  // Only a JSON string is accepted; null is an invalid type here, unlike in read_optional_text.
  if (!value.is_string()) return invalid_type(value, kText);
  record.*member = value.get<std::string>();
  return ok_status();
}

template <typename Record>
Status read_optional_text(std::optional<std::string> Record::*member, Record& record,
                          const Json& value) {
  // An explicit null stores nullopt instead of failing.
  if (value.is_null()) {
    record.*member = std::nullopt;
    return ok_status();
  }
  if (!value.is_string()) return invalid_type(value, kText);
  record.*member = value.get<std::string>();
  return ok_status();
}

template <typename Record>
Result<std::optional<Record>> read_record(const Json* opts, std::string_view record_name,
                                          const std::vector<Field<Record>>& fields) {
  // A missing or null opts is a success that carries no record, not an error.
  if (opts == nullptr || opts->is_null()) return std::optional<Record>{};
  Record record{};
  if (opts->is_object()) {
    // Keys come in byte order; the first bad known field is the one named.
    for (const auto& [key, value] : opts->items()) {
      // A key that matches no field is ignored without error.
      for (const auto& field : fields) {
        if (field.key != key) continue;
        Status read = field.read(record, value);
        if (!read) return std::move(read).take_error();
      }
    }
    return std::optional<Record>{std::move(record)};
  }
  if (opts->is_array()) {
    // Element i fills fields[i]; for TestApiOptions, ["u","k"] sets base_url and api_key and
    // leaves model at its default.
    for (size_t i = 0; i < opts->size() && i < fields.size(); ++i) {
      Status read = fields[i].read(record, (*opts)[i]);
      if (!read) return std::move(read).take_error();
    }
    // The length check comes after the reads, so a bad element among the first ones is reported
    // ahead of a too-long array; four elements for TestApiOptions read three, then fail with
    // "invalid length 4".
    if (opts->size() > fields.size()) {
      return make_error("invalid length " + std::to_string(opts->size()) +
                        ", expected fewer elements in array");
    }
    return std::optional<Record>{std::move(record)};
  }
  // Strings, numbers and booleans are rejected with the record's name, such as "struct
  // TestApiOptions", as the expected type.
  return invalid_type(*opts, record_name);
}

}  // namespace

Result<std::optional<TestApiOptions>> read_test_api_options(const Json* opts) {
  using R = TestApiOptions;
  // Built once, on the first call; the order of the entries is also the order expected for array
  // input.
  static const std::vector<Field<R>> fields = {
      {"baseUrl", [](R& r, const Json& v) { return read_text(&R::base_url, r, v); }},
      {"apiKey", [](R& r, const Json& v) { return read_text(&R::api_key, r, v); }},
      {"model", [](R& r, const Json& v) { return read_text(&R::model, r, v); }},
  };
  return read_record(opts, "struct TestApiOptions", fields);
}

Result<std::optional<AddProviderOptions>> read_add_provider_options(const Json* opts) {
  using R = AddProviderOptions;
  static const std::vector<Field<R>> fields = {
      {"baseUrl", [](R& r, const Json& v) { return read_text(&R::base_url, r, v); }},
      {"apiKey", [](R& r, const Json& v) { return read_text(&R::api_key, r, v); }},
      {"name", [](R& r, const Json& v) { return read_text(&R::name, r, v); }},
      {"model", [](R& r, const Json& v) { return read_text(&R::model, r, v); }},
      {"providerKind", [](R& r, const Json& v) { return read_text(&R::provider_kind, r, v); }},
      {"reasoningEffort",
       [](R& r, const Json& v) -> Status {
         // The same rule as read_optional_text, written inline.
         if (v.is_null()) {
           r.reasoning_effort = std::optional<std::string>{};
           return ok_status();
         }
         if (!v.is_string()) return invalid_type(v, kText);
         r.reasoning_effort = std::optional<std::string>{v.get<std::string>()};
         return ok_status();
       }},
  };
  return read_record(opts, "struct AddProviderOptions", fields);
}

Result<std::optional<UpdateProviderOptions>> read_update_provider_options(const Json* opts) {
  using R = UpdateProviderOptions;
  static const std::vector<Field<R>> fields = {
      {"apiKey", [](R& r, const Json& v) { return read_optional_text(&R::api_key, r, v); }},
      {"model", [](R& r, const Json& v) { return read_optional_text(&R::model, r, v); }},
  };
  return read_record(opts, "struct UpdateProviderOptions", fields);
}

namespace {

// Walks the raw text once and stops at the first key repeated inside the
// object that is the value of the top-level "opts" member.
class RepeatedOptsKey : public nlohmann::json_sax<Json> {
 public:
  std::optional<std::string> found;

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    // Only an object directly inside the top-level object, under the key "opts", is checked; a
    // deeper "opts" key is ignored.
    bool opts = frames_.size() == 1 && frames_[0].object && frames_[0].last_key == "opts";
    frames_.push_back(Frame{true, opts, {}, {}});
    // Returning false stops parsing beyond kMaxJsonDepth levels of nesting, and found stays empty.
    return frames_.size() <= static_cast<size_t>(kMaxJsonDepth);
  }
  bool key(string_t& key) override {
    Frame& frame = frames_.back();
    // The first repeated key stops the walk, so found always names the earliest repeat.
    if (frame.opts && !frame.keys.insert(key).second) {
      found = key;
      return false;
    }
    // The last key is kept in every frame so that start_object can tell which key introduced a
    // nested object.
    frame.last_key = key;
    return true;
  }
  bool end_object() override {
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    frames_.push_back(Frame{false, false, {}, {}});
    return frames_.size() <= static_cast<size_t>(kMaxJsonDepth);
  }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) override {
    // Any syntax error stops the walk, which leaves found as it was.
    return false;
  }

 private:
  struct Frame {
    bool object;
    bool opts;
    std::set<std::string> keys;
    std::string last_key;
  };
  std::vector<Frame> frames_;
};

}  // namespace

std::optional<std::string> repeated_opts_key(std::string_view raw_args) {
  RepeatedOptsKey sax;
  // Exceptions from malformed input are swallowed, so a caller always gets an answer.
  try {
    Json::sax_parse(raw_args.begin(), raw_args.end(), &sax);
  } catch (...) {
    // The parser itself reports malformed text; here it only means "none".
  }
  // Empty when no key repeats, when the text is malformed, or when the depth limit is reached
  // before a repeat.
  return sax.found;
}

std::string repeated_key_reason(std::string_view key) {
  // For example, the key "model" gives "duplicate field `model`".
  return "duplicate field `" + std::string(key) + "`";
}

}  // namespace trellick
