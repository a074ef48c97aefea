#pragma once
// The in-memory JSON tree. It is text-centred: a scalar keeps the characters it
// was made from (string contents with their escapes undecoded), and its numeric
// field is derived from that text once, when it is parsed or set. Bytes at or
// above 0x80 pass through untouched. Object members are kept in unsigned
// byte-wise key order, not in insertion order.
//
// Every container owns its children; values are never copied. Nothing here
// throws or reports errors: absent members are null.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {

// The numbers are part of the interface: callers may compare them.
enum class JsonType : std::int32_t {
    Unset = 0,  // a scalar neither parsed nor set
    String = 1,
    Integer = 2,
    Real = 3,
    Boolean = 4,
    Null = 5,
    Array = 6,
    Object = 7,
};

class JsonScalar;
class JsonArray;
class JsonObject;

class JsonValue {
public:
    virtual ~JsonValue();
    JsonValue(const JsonValue&) = delete;
    JsonValue& operator=(const JsonValue&) = delete;

    // Reads this value from `text`, which starts at the value's first
    // character. The text ends at its size or at an embedded NUL, whichever
    // comes first; nothing beyond it is read. Returns false only when the text
    // is null or, for a container, does not start with its opening bracket.
    // A container's parse builds at most about sixteen times the text's size
    // in tree (4 MiB at least): past that it makes no further value and
    // consumes the rest of the text, as it does past the nesting limit.
    virtual bool parse(std::string_view text) = 0;

    JsonType type;
    // After a parse: how many characters of the source the value spans (quotes
    // and brackets included). After set_text: the length of the stored text.
    std::int32_t length = 0;

    bool is_scalar() const { return type != JsonType::Array && type != JsonType::Object; }
    // Convenience views of the concrete kind; null when the value is another kind.
    JsonScalar* as_scalar();
    const JsonScalar* as_scalar() const;
    JsonArray* as_array();
    const JsonArray* as_array() const;
    JsonObject* as_object();
    const JsonObject* as_object() const;

    // Tree nodes are recycled through a small per-thread pool: a streamed
    // reply decodes thousands of short lines, each a dozen nodes.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

protected:
    explicit JsonValue(JsonType t) : type(t) {}
};

// String, Integer, Real, Boolean or Null.
class JsonScalar final : public JsonValue {
public:
    JsonScalar() : JsonValue(JsonType::Unset) {}
    ~JsonScalar() override;

    bool parse(std::string_view text) override;

    // Replaces text and type. A String gets a backslash before every double
    // quote of `value`; nothing else is changed. The numeric field for the
    // type is derived from the stored text.
    void set_text(std::string_view value, JsonType new_type);

    // String: the characters between the quotes, escapes undecoded.
    // Other types: the token as written, white space removed.
    std::string text;
    std::int32_t bool_value = 0;
    std::int64_t int_value = 0;
    double real_value = 0.0;
};

class JsonArray final : public JsonValue {
public:
    JsonArray() : JsonValue(JsonType::Array) {}
    ~JsonArray() override;

    bool parse(std::string_view text) override;

    // Adds the child at the end and owns it; returns it (null for a null child).
    template <typename T>
    requires std::derived_from<T, JsonValue> T* append(std::unique_ptr<T> child) {
        T* raw = child.get();
        if (raw) elements.emplace_back(std::move(child));
        return raw;
    }
    JsonObject* append_object();
    JsonArray* append_array();

    std::size_t size() const { return elements.size(); }
    // The element at `index`, or null past the end.
    JsonValue* at(std::size_t index) const { return index < elements.size() ? elements[index].get() : nullptr; }

    // "[a, b]": elements joined by ", ".
    std::string to_text() const;

    std::vector<std::unique_ptr<JsonValue>> elements;
};

// Object members: unique keys in ascending unsigned byte order (a key that is
// a prefix of another first). Iterates as pairs of key and owned value.
class JsonMembers {
public:
    using Entry = std::pair<std::string, std::unique_ptr<JsonValue>>;
    using const_iterator = std::vector<Entry>::const_iterator;

    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    JsonValue* find(std::string_view key) const;
    // Stores `value` under a new key and returns it; null (value untouched)
    // when the key is present or the value is null.
    JsonValue* insert(std::string_view key, std::unique_ptr<JsonValue>& value);
    // Stores `value` under the key, destroying any value stored there before.
    JsonValue* assign(std::string_view key, std::unique_ptr<JsonValue> value);
    void clear() { entries_.clear(); }

private:
    // The parser gathers an object's members first and stores them in one go.
    friend struct JsonMembersFiller;
    std::vector<Entry>::iterator lower_bound(std::string_view key);
    std::vector<Entry> entries_;
};

class JsonObject final : public JsonValue {
public:
    JsonObject() : JsonValue(JsonType::Object) {}
    ~JsonObject() override;

    bool parse(std::string_view text) override;

    // The member stored under exactly this key (case-sensitive), or null.
    JsonValue* find(std::string_view key) const { return members.find(key); }

    // Stores `child` under a new key and takes ownership; returns it. When the
    // key is present or the child is null nothing is stored, null is returned
    // and the caller still owns the child.
    template <typename T>
    requires std::derived_from<T, JsonValue> T* add_member(std::string_view key, std::unique_ptr<T>&& child) {
        if (!child || members.find(key)) return nullptr;
        std::unique_ptr<JsonValue> owned(child.release());
        return static_cast<T*>(members.insert(key, owned));
    }

    // Scalar members; each returns the new value, or null without any change
    // when the key is present.
    JsonScalar* add_integer(std::string_view key, std::int32_t value);     // "%d"
    JsonScalar* add_real(std::string_view key, double value);              // "%f": six decimals, always '.'
    JsonScalar* add_boolean(std::string_view key, std::int32_t flag);      // "true" for non-zero, else "false"
    JsonScalar* add_string(std::string_view key, std::string_view value);  // only '"' gets escaped
    // A new empty container under the key; null when the key is present.
    JsonObject* add_object(std::string_view key);
    JsonArray* add_array(std::string_view key);

    // Destroys every member.
    void clear() { members.clear(); }

    // {"key":value, "key":"string"}: members in key order joined by ", ",
    // no space after the colon, keys written as stored.
    std::string to_text() const;

    JsonMembers members;
};

}  // namespace qm
