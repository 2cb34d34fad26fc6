// symtab-layout: reads, through libclang, how a table's SymbolTable.h lays
// out its chains, so that the host walks them whatever the members are
// called. It runs in the build's box on the submission's copy, like its
// compiler, and writes what it found as lines of words, which the grader
// checks before it uses any of them (build/Layout.h):
//
//   buckets NAME pointer|array|vector
//   key NAME / value NAME / next NAME / prev NAME
//   hash none|one|many
//
// or, where the types leave no single answer, `unread WHY` with WHY one of
// no-class, no-array, many-arrays, map, node-fields, next-prev.
//
// usage: symtab-layout OUT HEADER [COMPILER FLAGS...]
#include <clang-c/Index.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string text(CXString s) {
  const char* c = clang_getCString(s);
  std::string out = c != nullptr ? c : "";
  clang_disposeString(s);
  return out;
}

std::string nameOf(CXCursor c) { return text(clang_getCursorSpelling(c)); }

// Whether `decl` is the class template `name` of namespace std (or of an
// inline namespace within it).
bool isStd(CXCursor decl, const char* name) {
  if (nameOf(decl) != name) {
    return false;
  }
  CXCursor parent = clang_getCursorSemanticParent(decl);
  while (clang_getCursorKind(parent) == CXCursor_Namespace) {
    if (nameOf(parent) == "std") {
      return true;
    }
    parent = clang_getCursorSemanticParent(parent);
  }
  return false;
}

CXCursor declOf(CXType t) {
  return clang_getTypeDeclaration(clang_getCanonicalType(t));
}

// The record `t` points to, if it is a pointer to a class.
bool pointerToRecord(CXType t, CXCursor& record) {
  t = clang_getCanonicalType(t);
  if (t.kind != CXType_Pointer) {
    return false;
  }
  const CXType to = clang_getCanonicalType(clang_getPointeeType(t));
  if (to.kind != CXType_Record) {
    return false;
  }
  record = clang_getTypeDeclaration(to);
  return true;
}

struct Members {
  std::vector<CXCursor> fields;
  std::vector<CXCursor> methods;
};

Members membersOf(CXCursor record) {
  Members found;
  clang_visitChildren(
      record,
      [](CXCursor c, CXCursor, CXClientData data) {
        auto& m = *static_cast<Members*>(data);
        if (clang_getCursorKind(c) == CXCursor_FieldDecl) {
          m.fields.push_back(c);
        } else if (clang_getCursorKind(c) == CXCursor_CXXMethod) {
          m.methods.push_back(c);
        }
        return CXChildVisit_Continue;
      },
      &found);
  return found;
}

struct Bucket {
  std::string name;
  std::string kind;
  CXCursor node;
};

// A field that is an array of pointers to a class: N**, N*[K] or
// std::vector<N*>; `map` is set for a standard container of another kind
// that holds node pointers.
bool bucketField(CXCursor field, Bucket& bucket, bool& map) {
  const CXType t = clang_getCanonicalType(clang_getCursorType(field));
  bucket.name = nameOf(field);
  if (t.kind == CXType_Pointer &&
      pointerToRecord(clang_getPointeeType(t), bucket.node)) {
    bucket.kind = "pointer";
    return true;
  }
  if (t.kind == CXType_ConstantArray &&
      pointerToRecord(clang_getArrayElementType(t), bucket.node)) {
    bucket.kind = "array";
    return true;
  }
  if (t.kind != CXType_Record || clang_Type_getNumTemplateArguments(t) < 1) {
    return false;
  }
  const CXCursor decl = declOf(t);
  for (int i = 0; i < clang_Type_getNumTemplateArguments(t); ++i) {
    CXCursor node;
    if (pointerToRecord(clang_Type_getTemplateArgumentAsType(t, i), node)) {
      if (i == 0 && isStd(decl, "vector")) {
        bucket.node = node;
        bucket.kind = "vector";
        return true;
      }
      map = true;
    }
  }
  return false;
}

bool isString(CXType t) {
  const CXCursor decl = declOf(t);
  return clang_getCanonicalType(t).kind == CXType_Record &&
         isStd(decl, "basic_string");
}

// The one field of `fields` that `holds` and, among several, the one named
// `preferred`; empty for none.
template <class Holds>
std::string pick(const std::vector<CXCursor>& fields, const char* preferred,
                 Holds holds) {
  std::vector<std::string> names;
  for (const CXCursor& f : fields) {
    if (holds(clang_getCursorType(f))) {
      names.push_back(nameOf(f));
    }
  }
  if (names.size() == 1) {
    return names[0];
  }
  for (const std::string& n : names) {
    if (n == preferred) {
      return n;
    }
  }
  return {};
}

struct Found {
  std::vector<std::string> lines;
  std::string unread;
};

void readNode(CXCursor node, Found& found) {
  const Members m = membersOf(node);
  const CXType self = clang_getCanonicalType(clang_getCursorType(node));
  const auto linksSelf = [&](CXType t) {
    CXCursor to;
    return pointerToRecord(t, to) &&
           clang_equalTypes(clang_getCanonicalType(clang_getCursorType(to)),
                            self) != 0;
  };
  const std::string key = pick(m.fields, "key", isString);
  const std::string value = pick(m.fields, "value", [](CXType t) {
    return clang_getCanonicalType(t).kind == CXType_Int;
  });
  std::vector<std::string> links;
  for (const CXCursor& f : m.fields) {
    if (linksSelf(clang_getCursorType(f))) {
      links.push_back(nameOf(f));
    }
  }
  if (key.empty() || value.empty() || links.size() != 2) {
    found.unread = "node-fields";
    return;
  }
  // Two links of one type: only their names tell next from prev.
  const bool inOrder = links[0] == "next" && links[1] == "prev";
  const bool reversed = links[0] == "prev" && links[1] == "next";
  if (!inOrder && !reversed) {
    found.unread = "next-prev";
    return;
  }
  found.lines.push_back("key " + key);
  found.lines.push_back("value " + value);
  found.lines.emplace_back("next next");
  found.lines.emplace_back("prev prev");
}

void readTable(CXCursor table, Found& found) {
  const Members m = membersOf(table);
  std::vector<Bucket> buckets;
  bool map = false;
  for (const CXCursor& f : m.fields) {
    Bucket b;
    if (bucketField(f, b, map)) {
      buckets.push_back(b);
    }
  }
  int hashes = 0;
  for (const CXCursor& method : m.methods) {
    hashes += nameOf(method) == "hashFunction" ? 1 : 0;
  }
  found.lines.push_back(std::string("hash ") + (hashes == 0   ? "none"
                                                : hashes == 1 ? "one"
                                                              : "many"));
  if (buckets.size() > 1) {
    found.unread = "many-arrays";
  } else if (buckets.empty()) {
    found.unread = map ? "map" : "no-array";
  } else {
    // The array named only with the node members that make it walkable.
    const std::size_t at = found.lines.size();
    readNode(buckets[0].node, found);
    if (found.unread.empty()) {
      found.lines.insert(found.lines.begin() + static_cast<std::ptrdiff_t>(at),
                         "buckets " + buckets[0].name + " " + buckets[0].kind);
    }
  }
}

// The definition of class SymbolTable, or a null cursor.
CXCursor findTable(CXTranslationUnit unit) {
  CXCursor table = clang_getNullCursor();
  clang_visitChildren(
      clang_getTranslationUnitCursor(unit),
      [](CXCursor c, CXCursor, CXClientData data) {
        const CXCursorKind kind = clang_getCursorKind(c);
        if ((kind == CXCursor_ClassDecl || kind == CXCursor_StructDecl) &&
            clang_isCursorDefinition(c) != 0 && nameOf(c) == "SymbolTable") {
          *static_cast<CXCursor*>(data) = c;
          return CXChildVisit_Break;
        }
        return CXChildVisit_Continue;
      },
      &table);
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: symtab-layout OUT HEADER [FLAGS...]\n");
    return 2;
  }
  std::vector<const char*> args = {"-x", "c++", "-std=c++17"};
  for (int i = 3; i < argc; ++i) {
    args.push_back(argv[i]);
  }
  CXIndex index = clang_createIndex(0, 0);
  CXTranslationUnit unit = nullptr;
  const CXErrorCode parsed = clang_parseTranslationUnit2(
      index, argv[2], args.data(), static_cast<int>(args.size()), nullptr, 0,
      CXTranslationUnit_SkipFunctionBodies, &unit);
  Found found;
  if (parsed != CXError_Success || unit == nullptr) {
    found.unread = "no-class";
  } else {
    const CXCursor table = findTable(unit);
    if (clang_Cursor_isNull(table) != 0) {
      found.unread = "no-class";
    } else {
      readTable(table, found);
    }
    clang_disposeTranslationUnit(unit);
  }
  clang_disposeIndex(index);
  std::ofstream out(argv[1]);
  if (!found.unread.empty()) {
    found.lines.push_back("unread " + found.unread);
  }
  for (const std::string& line : found.lines) {
    out << line << '\n';
  }
  out.close();
  return out ? 0 : 1;
}
