// One node of a JSON document tree. Parents own their children: deleting the
// root frees the whole tree. Nodes are never copied.
#ifndef GLORBIX_JSON_JSONVALUE_H
#define GLORBIX_JSON_JSONVALUE_H

#include <cstddef>
#include <map>
#include <string>
#include <vector>

class JSON;
class JSONValue;

typedef std::vector<JSONValue *> JSONArray;
typedef std::map<std::wstring, JSONValue *> JSONObject;

enum JSONType {
    JSONType_Null,
    JSONType_String,
    JSONType_Bool,
    JSONType_Number,
    JSONType_Array,
    JSONType_Object
};

class JSONValue {
    friend class JSON;

  public:
    JSONValue();
    // m_char_value must end with code 0; a null pointer gives an empty string.
    JSONValue(const wchar_t *m_char_value);
    JSONValue(const std::wstring &m_string_value);
    JSONValue(std::wstring &&m_string_value);
    JSONValue(bool m_bool_value);
    JSONValue(double m_number_value);
    // The container constructors take over the nodes the pointers point at:
    // the caller must not delete them or give them to another node.
    JSONValue(const JSONArray &m_array_value);
    JSONValue(JSONArray &&m_array_value);
    JSONValue(const JSONObject &m_object_value);
    JSONValue(JSONObject &&m_object_value);
    ~JSONValue();

    // Nodes come from a small slab allocator (see JSONValue.cpp).
    static void *operator new(std::size_t size);
    static void operator delete(void *node, std::size_t size) noexcept;

    // A copy would own the same children twice.
    JSONValue(const JSONValue &) = delete;
    JSONValue &operator=(const JSONValue &) = delete;

    bool IsNull() const { return type == JSONType_Null; }
    bool IsString() const { return type == JSONType_String; }
    bool IsBool() const { return type == JSONType_Bool; }
    bool IsNumber() const { return type == JSONType_Number; }
    bool IsArray() const { return type == JSONType_Array; }
    bool IsObject() const { return type == JSONType_Object; }

    // The accessors do not check the kind: on a node of another kind the
    // containers and the string are empty, the bool false and the number 0.
    const std::wstring &AsString() const { return string_value; }
    bool AsBool() const { return bool_value; }
    double AsNumber() const { return number_value; }
    const JSONArray &AsArray() const { return array_value; }
    const JSONObject &AsObject() const { return object_value; }

    // Compact JSON text of this node and everything under it.
    std::wstring Stringify() const;

  protected:
    // Reads one value at *data (whitespace already skipped) and moves the
    // cursor past it. Returns null on any error, with nothing left allocated.
    static JSONValue *Parse(const wchar_t **data);

  private:
    // The same over UTF-8 text.
    static JSONValue *Parse(const char **data);
    // Char is wchar_t for wide text and char for UTF-8 text.
    template <typename Char> static JSONValue *Parse(const Char **data, unsigned depth);
    template <typename Char> static JSONValue *ParseNumber(const Char **data);
    template <typename Char> static JSONValue *ParseArray(const Char **data, unsigned depth);
    template <typename Char> static JSONValue *ParseObject(const Char **data, unsigned depth);

    // Appends str to out as a quoted JSON string literal.
    static void StringifyString(std::wstring &out, const std::wstring &str);
    static void AppendNumber(std::wstring &out, double number);
    void AppendTo(std::wstring &out) const;

    JSONType type;
    std::wstring string_value;
    bool bool_value;
    double number_value;
    JSONArray array_value;
    JSONObject object_value;
};

#endif
