#include "JSONValue.h"

#include <charconv>
#include <cmath>
#include <new>
#include <utility>

#include "JSON.h"
#include "hex_digits.h"
#include "json_text.h"
#include "node_slabs.h"

namespace {

// Under AddressSanitizer every node and member is allocated on its own
// instead of being cut from a slab, so the sanitizers watch each one.
#if defined(__SANITIZE_ADDRESS__)
#define GLORBIX_JSON_NODES_ONE_BY_ONE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GLORBIX_JSON_NODES_ONE_BY_ONE 1
#endif
#endif

#ifdef GLORBIX_JSON_NODES_ONE_BY_ONE
// Nothing to settle when nodes are not cut from slabs.
struct ChildrenDeletion {
    ChildrenDeletion() {}
};
#else
using ChildrenDeletion = node_slabs::Deletion;
#endif

// Containers deeper than this are refused, so hostile text cannot run the
// recursive parser out of stack.
const unsigned kMaxDepth = 512;

// Owns the children collected for an array that is still being read, and
// frees them unless they were handed over to a finished node.
class PendingArray {
  public:
    JSONArray elements;
    PendingArray() = default;
    PendingArray(const PendingArray &) = delete;
    PendingArray &operator=(const PendingArray &) = delete;
    ~PendingArray() {
        for (JSONValue *element : elements)
            delete element;
    }
};

// The same for the members of an object that is still being read.
class PendingObject {
  public:
    JSONObject members;
    PendingObject() = default;
    PendingObject(const PendingObject &) = delete;
    PendingObject &operator=(const PendingObject &) = delete;
    ~PendingObject() {
        for (auto &member : members)
            delete member.second;
    }
};

// A finished container: the new node takes over the children.
JSONValue *take_over(PendingArray &array) {
    JSONValue *node = new JSONValue(std::move(array.elements));
    array.elements.clear();
    return node;
}

JSONValue *take_over(PendingObject &object) {
    JSONValue *node = new JSONValue(std::move(object.members));
    object.members.clear();
    return node;
}

// Stores value under name; a repeated name keeps its last value.
void add_member(JSONObject &members, std::wstring &&name, JSONValue *value) {
    // Members mostly come in key order, and then a look at the last one is
    // enough to place the new one.
    auto place = members.emplace_hint(members.end(), std::move(name), value);
    if (place->second != value) {
        delete place->second;
        place->second = value;
    }
}

// Compares the next characters with a lower-case ASCII word, ignoring the
// letter case of the text. The caller has made sure they are there.
template <typename Char> bool matches_word(const Char *text, const char *word, std::size_t length) {
    for (std::size_t i = 0; i < length; i++) {
        Char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = c - 'A' + 'a';
        if (c != word[i])
            return false;
    }
    return true;
}

bool needs_escape(wchar_t c) {
    return c == L'"' || c == L'\\' || c == L'/' || c < 32;
}

} // namespace

void *JSONValue::operator new(std::size_t size) {
#ifndef GLORBIX_JSON_NODES_ONE_BY_ONE
    if (size == sizeof(JSONValue))
        return node_slabs::cut();
#endif
    return ::operator new(size);
}

void JSONValue::operator delete(void *node, std::size_t size) noexcept {
    (void)size; // unused when nodes are allocated one by one
    if (node == nullptr)
        return;
#ifndef GLORBIX_JSON_NODES_ONE_BY_ONE
    if (size == sizeof(JSONValue)) {
        node_slabs::give_back(node);
        return;
    }
#endif
    ::operator delete(node);
}

void *JSONMemberMemory::Allocate(std::size_t size) {
#ifndef GLORBIX_JSON_NODES_ONE_BY_ONE
    if (size <= node_slabs::kMemberBytes)
        return node_slabs::cut_member();
#endif
    return ::operator new(size);
}

void JSONMemberMemory::Deallocate(void *p, std::size_t size) noexcept {
    (void)size; // unused when members are allocated one by one
#ifndef GLORBIX_JSON_NODES_ONE_BY_ONE
    if (size <= node_slabs::kMemberBytes) {
        node_slabs::give_back_member(p);
        return;
    }
#endif
    ::operator delete(p);
}

JSONValue::JSONValue() : type(JSONType_Null), number_value(0.0) {}

JSONValue::JSONValue(const wchar_t *m_char_value) : type(JSONType_String), string_value() {
    if (m_char_value != nullptr)
        string_value = m_char_value;
}

JSONValue::JSONValue(const std::wstring &m_string_value)
    : type(JSONType_String), string_value(m_string_value) {}

JSONValue::JSONValue(std::wstring &&m_string_value)
    : type(JSONType_String), string_value(std::move(m_string_value)) {}

JSONValue::JSONValue(bool m_bool_value) : type(JSONType_Bool), bool_value(m_bool_value) {}

JSONValue::JSONValue(double m_number_value) : type(JSONType_Number), number_value(m_number_value) {}

JSONValue::JSONValue(const JSONArray &m_array_value)
    : type(JSONType_Array), array_value(m_array_value) {}

JSONValue::JSONValue(JSONArray &&m_array_value)
    : type(JSONType_Array), array_value(std::move(m_array_value)) {}

JSONValue::JSONValue(const JSONObject &m_object_value)
    : type(JSONType_Object), object_value(m_object_value) {}

JSONValue::JSONValue(JSONObject &&m_object_value)
    : type(JSONType_Object), object_value(std::move(m_object_value)) {}

JSONValue::~JSONValue() {
    switch (type) {
    case JSONType_String:
        string_value.~basic_string();
        break;
    case JSONType_Array: {
        ChildrenDeletion children;
        for (JSONValue *element : array_value)
            delete element;
        array_value.~JSONArray();
        break;
    }
    case JSONType_Object: {
        ChildrenDeletion children;
        for (auto &member : object_value)
            delete member.second;
        object_value.~JSONObject();
        break;
    }
    default:
        break;
    }
}

const std::wstring &JSONValue::NoString() {
    static const std::wstring none;
    return none;
}

const JSONArray &JSONValue::NoArray() {
    static const JSONArray none;
    return none;
}

const JSONObject &JSONValue::NoObject() {
    static const JSONObject none;
    return none;
}

std::wstring JSONValue::Stringify() const {
    std::wstring out;
    AppendTo(out);
    return out;
}

void JSONValue::AppendTo(std::wstring &out) const {
    switch (type) {
    case JSONType_Null:
        out += L"null";
        break;
    case JSONType_String:
        StringifyString(out, string_value);
        break;
    case JSONType_Bool:
        out += bool_value ? L"true" : L"false";
        break;
    case JSONType_Number:
        AppendNumber(out, number_value);
        break;
    case JSONType_Array: {
        out += L'[';
        bool first = true;
        for (const JSONValue *element : array_value) {
            if (!first)
                out += L',';
            first = false;
            element->AppendTo(out);
        }
        out += L']';
        break;
    }
    case JSONType_Object: {
        out += L'{';
        bool first = true;
        for (const auto &member : object_value) {
            if (!first)
                out += L',';
            first = false;
            StringifyString(out, member.first);
            out += L':';
            member.second->AppendTo(out);
        }
        out += L'}';
        break;
    }
    }
}

void JSONValue::StringifyString(std::wstring &out, const std::wstring &str) {
    out += L'"';
    const wchar_t *next = str.data();
    const wchar_t *end = next + str.size();
    while (next != end) {
        // Copy the characters that need no escape in one go.
        const wchar_t *run = next;
        while (next != end && !needs_escape(*next))
            ++next;
        out.append(run, next);
        if (next == end)
            break;
        wchar_t c = *next++;
        out += L'\\';
        switch (c) {
        case L'"':
        case L'\\':
        case L'/':
            out += c;
            break;
        case L'\b':
            out += L'b';
            break;
        case L'\f':
            out += L'f';
            break;
        case L'\n':
            out += L'n';
            break;
        case L'\r':
            out += L'r';
            break;
        case L'\t':
            out += L't';
            break;
        default: {
            // Other control characters (and negative codes): the low 16 bits.
            unsigned code = static_cast<unsigned>(c) & 0xFFFFu;
            out += L'u';
            for (int shift = 12; shift >= 0; shift -= 4)
                out += static_cast<wchar_t>(upper_hex_digit(code >> shift));
            break;
        }
        }
    }
    out += L'"';
}

void JSONValue::AppendNumber(std::wstring &out, double number) {
    if (std::isinf(number) || std::isnan(number)) {
        out += L"null";
        return;
    }
    // Six significant digits, printf's %g, independent of any locale.
    char text[32];
    std::to_chars_result result =
        std::to_chars(text, text + sizeof text, number, std::chars_format::general, 6);
    out.append(text, result.ptr);
}

JSONValue *JSONValue::Parse(const wchar_t **data) {
    return Parse(data, 0);
}

JSONValue *JSONValue::Parse(const char **data) {
    return Parse(data, 0);
}

// depth counts the arrays and objects around the value being read.
template <typename Char> JSONValue *JSONValue::Parse(const Char **data, unsigned depth) {
    const Char *text = *data;
    Char c = *text;

    // The first character tells what may follow: a string, a container, a
    // number, or else one of the words true, false and null in any case.
    if (c == '"') {
        ++*data;
        std::wstring str;
        if (!JSON::ExtractString(data, str))
            return nullptr;
        return new JSONValue(std::move(str));
    }

    if (c == '{' || c == '[') {
        if (depth >= kMaxDepth)
            return nullptr;
        return c == '{' ? ParseObject(data, depth) : ParseArray(data, depth);
    }

    if (c == '-' || json_text::is_digit(c))
        return ParseNumber(data);

    bool is_true = json_text::chars_remain(text, 4) && matches_word(text, "true", 4);
    if (is_true || (json_text::chars_remain(text, 5) && matches_word(text, "false", 5))) {
        *data += is_true ? 4 : 5;
        return new JSONValue(is_true);
    }

    if (json_text::chars_remain(text, 4) && matches_word(text, "null", 4)) {
        *data += 4;
        return new JSONValue();
    }

    return nullptr;
}

template <typename Char> JSONValue *JSONValue::ParseNumber(const Char **data) {
    bool neg = **data == '-';
    if (neg)
        ++*data;

    double number = 0.0;
    if (**data == '0')
        ++*data;
    else if (**data >= '1' && **data <= '9')
        number = JSON::ParseInt(data);
    else
        return nullptr;

    if (**data == '.') {
        ++*data;
        if (!json_text::is_digit(**data))
            return nullptr;
        number += JSON::ParseDecimal(data);
    }

    if (**data == 'E' || **data == 'e') {
        ++*data;
        bool neg_expo = false;
        if (**data == '-' || **data == '+') {
            neg_expo = **data == '-';
            ++*data;
        }
        if (!json_text::is_digit(**data))
            return nullptr;
        double expo = JSON::ParseInt(data);
        // Once the number is 0 or infinite, further steps cannot change it,
        // so even a huge exponent ends within a few hundred steps.
        for (double counter = 0.0; expo > counter; counter += 1.0) {
            if (number == 0.0 || std::isinf(number))
                break;
            if (neg_expo)
                number /= 10.0;
            else
                number *= 10.0;
        }
    }

    if (neg)
        number = -number;
    return new JSONValue(number);
}

template <typename Char> JSONValue *JSONValue::ParseArray(const Char **data, unsigned depth) {
    PendingArray array;
    ++*data;
    while (**data != 0) {
        if (!JSON::SkipWhitespace(data))
            return nullptr;
        if (array.elements.empty() && **data == ']') {
            ++*data;
            return take_over(array);
        }

        JSONValue *element = Parse(data, depth + 1);
        if (element == nullptr)
            return nullptr;
        array.elements.push_back(element);

        if (!JSON::SkipWhitespace(data))
            return nullptr;
        if (**data == ']') {
            ++*data;
            return take_over(array);
        }
        if (**data != ',')
            return nullptr;
        ++*data;
    }
    return nullptr;
}

template <typename Char> JSONValue *JSONValue::ParseObject(const Char **data, unsigned depth) {
    PendingObject object;
    ++*data;
    while (**data != 0) {
        if (!JSON::SkipWhitespace(data))
            return nullptr;
        if (object.members.empty() && **data == '}') {
            ++*data;
            return take_over(object);
        }

        if (**data != '"')
            return nullptr;
        ++*data;
        std::wstring name;
        if (!JSON::ExtractString(data, name))
            return nullptr;

        if (!JSON::SkipWhitespace(data) || **data != ':')
            return nullptr;
        ++*data;
        if (!JSON::SkipWhitespace(data))
            return nullptr;

        JSONValue *value = Parse(data, depth + 1);
        if (value == nullptr)
            return nullptr;
        add_member(object.members, std::move(name), value);

        if (!JSON::SkipWhitespace(data))
            return nullptr;
        if (**data == '}') {
            ++*data;
            return take_over(object);
        }
        if (**data != ',')
            return nullptr;
        ++*data;
    }
    return nullptr;
}
