/*
 * Holds JSON values as a tree of heap nodes, reads them from wide text by recursive descent and
 * writes them back as text. A node owns its array elements or object members through raw pointers
 * and deletes them when it is destroyed. While a container is being read, its children sit in a
 * PendingArray or PendingObject, so a failure frees all that was read; TakeOver hands them to the
 * finished node. Parse looks at the next character or word and calls ParseNumber, ParseArray or
 * ParseObject, which call Parse again one level deeper, all moving the shared cursor *data.
 * Stringify builds one string through AppendTo, AppendString and AppendNumber.
 */
#include "JSONValue.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "JSON.h"

namespace {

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
    // Empty after TakeOver, so only the children of a container abandoned on an error are deleted
    // here.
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
JSONValue *TakeOver(PendingArray &array) {
    JSONValue *node = new JSONValue(std::move(array.elements));
    // A moved-from vector is valid but its contents are unspecified; clear() makes it surely
    // empty, so the pending destructor cannot delete children the new node now owns.
    array.elements.clear();
    return node;
}

JSONValue *TakeOver(PendingObject &object) {
    JSONValue *node = new JSONValue(std::move(object.members));
    // The same for the object: without clear() the pending destructor could delete members the
    // node now owns.
    object.members.clear();
    return node;
}

bool is_digit(wchar_t c) {
    return c >= L'0' && c <= L'9';
}

// Compares the next characters with a lower-case ASCII word, ignoring the
// letter case of the text. The caller has made sure they are there.
bool matches_word(const wchar_t *text, const wchar_t *word, std::size_t length) {
    for (std::size_t i = 0; i < length; i++) {
        wchar_t c = text[i];
        if (c >= L'A' && c <= L'Z')
            c = c - L'A' + L'a';
        if (c != word[i])
            return false;
    }
    return true;
}

bool needs_escape(wchar_t c) {
    // The slash is escaped too: "a/b" is written as "a\/b", which ExtractString reads back as
    // "a/b".
    return c == L'"' || c == L'\\' || c == L'/' || c < 32;
}

} // namespace

// Every constructor sets bool_value and number_value, whatever the type, so no scalar field is
// left uninitialised.
JSONValue::JSONValue() : type(JSONType_Null), bool_value(false), number_value(0.0) {}

JSONValue::JSONValue(const wchar_t *m_char_value)
    : type(JSONType_String), bool_value(false), number_value(0.0) {
    // A null pointer gives an empty string, still of type String.
    if (m_char_value != nullptr)
        string_value = m_char_value;
}

JSONValue::JSONValue(const std::wstring &m_string_value)
    : type(JSONType_String), string_value(m_string_value), bool_value(false), number_value(0.0) {}

JSONValue::JSONValue(std::wstring &&m_string_value)
    : type(JSONType_String), string_value(std::move(m_string_value)), bool_value(false),
      number_value(0.0) {}

JSONValue::JSONValue(bool m_bool_value)
    : type(JSONType_Bool), bool_value(m_bool_value), number_value(0.0) {}

JSONValue::JSONValue(double m_number_value)
    : type(JSONType_Number), bool_value(false), number_value(m_number_value) {}

// The node takes over the pointers in the array: the destructor deletes them, so the same children
// must not be given to two nodes or deleted by the caller.
JSONValue::JSONValue(const JSONArray &m_array_value)
    : type(JSONType_Array), bool_value(false), number_value(0.0), array_value(m_array_value) {}

JSONValue::JSONValue(JSONArray &&m_array_value)
    : type(JSONType_Array), bool_value(false), number_value(0.0),
      array_value(std::move(m_array_value)) {}

JSONValue::JSONValue(const JSONObject &m_object_value)
    : type(JSONType_Object), bool_value(false), number_value(0.0), object_value(m_object_value) {}

JSONValue::JSONValue(JSONObject &&m_object_value)
    : type(JSONType_Object), bool_value(false), number_value(0.0),
      object_value(std::move(m_object_value)) {}

JSONValue::~JSONValue() {
    if (type == JSONType_Array) {
        for (JSONValue *element : array_value)
            delete element;
    } else if (type == JSONType_Object) {
        for (auto &member : object_value)
            delete member.second;
    }
}

std::wstring JSONValue::Stringify() const {
    std::wstring out;
    AppendTo(out);
    return out;
}

// The quoted, escaped form of a bare string: a"b gives "a\"b".
std::wstring JSONValue::StringifyString(const std::wstring &str) {
    std::wstring out;
    AppendString(out, str);
    return out;
}

// Writes recursively into one buffer, so nested values add no intermediate strings. Arrays keep
// their order, object members come in the container's key order, and no spaces are written: an
// array of 1 and "x" gives [1,"x"].
void JSONValue::AppendTo(std::wstring &out) const {
    switch (type) {
    case JSONType_Null:
        out += L"null";
        break;
    case JSONType_String:
        AppendString(out, string_value);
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
            AppendString(out, member.first);
            out += L':';
            member.second->AppendTo(out);
        }
        out += L'}';
        break;
    }
    }
}

void JSONValue::AppendString(std::wstring &out, const std::wstring &str) {
    static const wchar_t hex_digits[] = L"0123456789ABCDEF";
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
            out += hex_digits[(code >> 12) & 0xF];
            out += hex_digits[(code >> 8) & 0xF];
            out += hex_digits[(code >> 4) & 0xF];
            out += hex_digits[code & 0xF];
            break;
        }
        }
    }
    out += L'"';
}

void JSONValue::AppendNumber(std::wstring &out, double number) {
    // JSON has no form for infinity or NaN, so they are written as null and read back as null, not
    // as a number.
    if (std::isinf(number) || std::isnan(number)) {
        out += L"null";
        return;
    }
    // Six significant digits, printf's %g, independent of any locale.
    char text[32];
    // Six significant digits: 3.14159265 gives 3.14159, 1234567 gives 1.23457e+06, 0.0001 gives
    // 0.0001. The 32 bytes hold the longest such text.
    std::to_chars_result result =
        std::to_chars(text, text + sizeof text, number, std::chars_format::general, 6);
    out.append(text, result.ptr);
}

JSONValue *JSONValue::Parse(const wchar_t **data) {
    // Depth 0: no container surrounds the top value.
    return Parse(data, 0);
}

// depth counts the arrays and objects around the value being read.
JSONValue *JSONValue::Parse(const wchar_t **data, unsigned depth) {
    const wchar_t *text = *data;
    wchar_t c = *text;

    // A quote can start nothing but a string. The words true, false and null below match in any
    // letter case and without looking at what follows: "nullx" is taken as null and the x is left
    // for the caller, whose next check refuses it.
    if (c == L'"') {
        ++*data;
        std::wstring str;
        if (!JSON::ExtractString(data, str))
            return nullptr;
        return new JSONValue(std::move(str));
    }

    bool is_true = json_wcsnlen(text, 4) && matches_word(text, L"true", 4);
    if (is_true || (json_wcsnlen(text, 5) && matches_word(text, L"false", 5))) {
        *data += is_true ? 4 : 5;
        return new JSONValue(is_true);
    }

    if (json_wcsnlen(text, 4) && matches_word(text, L"null", 4)) {
        *data += 4;
        return new JSONValue();
    }

    // A number starts with a minus sign or a digit; ParseNumber checks the rest.
    if (c == L'-' || is_digit(c))
        return ParseNumber(data);

    if (c == L'{' || c == L'[') {
        // Up to 512 nested containers are read: the outermost is at depth 0, the 512th at depth
        // 511, and a 513th, at depth 512, is refused.
        if (depth >= kMaxDepth)
            return nullptr;
        return c == L'{' ? ParseObject(data, depth) : ParseArray(data, depth);
    }

    return nullptr;
}

// Reads an optional minus, digits, an optional fraction and an optional exponent into a double.
// E.g. "-0.5e2": the sign, 0, then 0.5, then two multiplications by 10 give 50, returned as -50. A
// leading 0 ends the integer part, so "012" reads 0 and leaves "12" for the caller to refuse.
JSONValue *JSONValue::ParseNumber(const wchar_t **data) {
    bool neg = **data == L'-';
    if (neg)
        ++*data;

    double number = 0.0;
    if (**data == L'0')
        ++*data;
    else if (**data >= L'1' && **data <= L'9')
        number = JSON::ParseInt(data);
    else
        return nullptr;

    if (**data == L'.') {
        ++*data;
        // A point needs a digit after it: "1." is refused.
        if (!is_digit(**data))
            return nullptr;
        number += JSON::ParseDecimal(data);
    }

    if (**data == L'E' || **data == L'e') {
        ++*data;
        bool neg_expo = false;
        if (**data == L'-' || **data == L'+') {
            neg_expo = **data == L'-';
            ++*data;
        }
        // The exponent needs a digit too: "1e" and "1e+" are refused.
        if (!is_digit(**data))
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

    // The sign is applied last, so "-0" gives negative zero.
    if (neg)
        number = -number;
    return new JSONValue(number);
}

// The cursor stands on the opening bracket and ends just after the closing one.
JSONValue *JSONValue::ParseArray(const wchar_t **data, unsigned depth) {
    PendingArray array;
    ++*data;
    while (**data != 0) {
        if (!JSON::SkipWhitespace(data))
            return nullptr;
        // Only a ] before any element is an empty array; after a comma the ] goes to Parse, which
        // returns null, so "[1,]" is refused.
        if (array.elements.empty() && **data == L']') {
            ++*data;
            return TakeOver(array);
        }

        JSONValue *element = Parse(data, depth + 1);
        // Returning destroys array and, with it, every element already read.
        if (element == nullptr)
            return nullptr;
        array.elements.push_back(element);

        if (!JSON::SkipWhitespace(data))
            return nullptr;
        if (**data == L']') {
            ++*data;
            return TakeOver(array);
        }
        if (**data != L',')
            return nullptr;
        ++*data;
    }
    // Reached when the end mark follows a comma, as in "[1,".
    return nullptr;
}

// Like ParseArray, for an object: each name must be a quoted string followed by a colon and a
// value, and the members are kept by name in the object's key order.
JSONValue *JSONValue::ParseObject(const wchar_t **data, unsigned depth) {
    PendingObject object;
    ++*data;
    while (**data != 0) {
        if (!JSON::SkipWhitespace(data))
            return nullptr;
        if (object.members.empty() && **data == L'}') {
            ++*data;
            return TakeOver(object);
        }

        if (**data != L'"')
            return nullptr;
        ++*data;
        std::wstring name;
        if (!JSON::ExtractString(data, name))
            return nullptr;

        if (!JSON::SkipWhitespace(data) || **data != L':')
            return nullptr;
        ++*data;
        if (!JSON::SkipWhitespace(data))
            return nullptr;

        JSONValue *value = Parse(data, depth + 1);
        if (value == nullptr)
            return nullptr;
        // A repeated name keeps its last value.
        auto place = object.members.lower_bound(name);
        // lower_bound serves both as the test for a repeated name and as the hint for inserting a
        // new one, so each name is searched once. E.g. {"a":1,"a":2} deletes the node for 1 and
        // keeps 2.
        if (place != object.members.end() && place->first == name) {
            delete place->second;
            place->second = value;
        } else {
            object.members.emplace_hint(place, std::move(name), value);
        }

        if (!JSON::SkipWhitespace(data))
            return nullptr;
        if (**data == L'}') {
            ++*data;
            return TakeOver(object);
        }
        if (**data != L',')
            return nullptr;
        ++*data;
    }
    return nullptr;
}
