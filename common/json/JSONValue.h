// One node of a JSON document tree. Parents own their children: deleting the
// root frees the whole tree. Nodes are never copied.
#ifndef GLORBIX_JSON_JSONVALUE_H
#define GLORBIX_JSON_JSONVALUE_H

#include <cstddef>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

class JSON;
class JSONValue;

// Memory for the members of objects, cut from slabs as the nodes' memory is
// (see node_slabs.h): a large document has hundreds of thousands of members.
class JSONMemberMemory {
  protected:
    static void *Allocate(std::size_t size);
    static void Deallocate(void *p, std::size_t size) noexcept;
};

// The allocator of JSONObject. It holds no state, so members may move between
// any two objects.
template <typename T> class JSONMemberAllocator : private JSONMemberMemory {
  public:
    typedef T value_type;
    JSONMemberAllocator() = default;
    template <typename U> JSONMemberAllocator(const JSONMemberAllocator<U> &) {}
    T *allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T *>(Allocate(n * sizeof(T)));
    }
    void deallocate(T *p, std::size_t n) noexcept { Deallocate(p, n * sizeof(T)); }
};

template <typename T, typename U>
bool operator==(const JSONMemberAllocator<T> &, const JSONMemberAllocator<U> &) {
    return true;
}
template <typename T, typename U>
bool operator!=(const JSONMemberAllocator<T> &, const JSONMemberAllocator<U> &) {
    return false;
}

typedef std::vector<JSONValue *> JSONArray;
typedef std::map<std::wstring, JSONValue *, std::less<std::wstring>,
                 JSONMemberAllocator<std::pair<const std::wstring, JSONValue *>>>
    JSONObject;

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

    // Nodes come from a slab allocator (see node_slabs.h).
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

    // On a node of another kind the containers and the string are empty, the
    // bool false and the number 0.
    const std::wstring &AsString() const {
        return type == JSONType_String ? string_value : NoString();
    }
    bool AsBool() const { return type == JSONType_Bool && bool_value; }
    double AsNumber() const { return type == JSONType_Number ? number_value : 0.0; }
    const JSONArray &AsArray() const { return type == JSONType_Array ? array_value : NoArray(); }
    const JSONObject &AsObject() const {
        return type == JSONType_Object ? object_value : NoObject();
    }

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

    // What the accessors give on a node of another kind.
    static const std::wstring &NoString();
    static const JSONArray &NoArray();
    static const JSONObject &NoObject();

    // A node holds the value of its own kind only: the values share their
    // storage, so a node takes 56 bytes instead of 128, which matters for
    // documents of hundreds of thousands of nodes. The member that type
    // names is the one alive.
    JSONType type;
    union {
        std::wstring string_value;
        bool bool_value;
        double number_value;
        JSONArray array_value;
        JSONObject object_value;
    };
};

#endif
