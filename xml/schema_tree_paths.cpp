/*
 * Cuts and joins node paths as plain text, without access to a tree. A namespace may hold "/", so
 * in a well-formed path a slash between braces is never taken as the end of a step. ParentPath and
 * RootElementPath each look at one pair of braces and cut once, while SplitPath scans every
 * character and checks the syntax as it goes. ParseRootPath builds on RootElementPath, and
 * JoinPath turns the steps from SplitPath back into text.
 */
#include "xml/schema_tree_paths.h"

#include "core/errors/except_utils.h"
#include "core/errors/exceptions.h"

namespace qz {
namespace {

[[noreturn]] void RaiseInvalidPath(std::string_view path) {
  CreateErrorFmt(SInvalidNodePath, {std::string(path)})->Raise();
}

constexpr size_t npos = std::string_view::npos;

}  // namespace

void CheckPath(std::string_view path) {
  if (path.empty() || path.front() != '/') RaiseInvalidPath(path);
}

std::string ParentPath(std::string_view path) {
  CheckPath(path);
  if (path == "/") CreateError(SParentPathOfTreeRoot)->Raise();
  // The last slash can lie inside the last pair of braces but in no earlier one, so finding that
  // pair is enough.
  size_t close = path.rfind('}');
  size_t open = npos;
  if (close != npos) {
    open = path.rfind('{');
    if (open == npos || close < open) RaiseInvalidPath(path);
  }
  size_t slash = path.rfind('/');
  // In "/a{urn:x}/b{urn:y/z}" the last slash belongs to the namespace; searching again before its
  // "{" finds the slash ahead of b and gives "/a{urn:x}".
  if (open != npos && open < slash && slash < close) {
    slash = open == 0 ? npos : path.rfind('/', open - 1);
    if (slash == npos) RaiseInvalidPath(path);
  }
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string RootElementPath(std::string_view path) {
  CheckPath(path);
  if (path == "/") CreateError(SRootPathOfTreeRoot)->Raise();
  size_t slash = path.find('/', 1);
  if (slash == npos) return std::string(path);
  size_t open = path.find('{', 1);
  size_t close = npos;
  if (open != npos) {
    close = path.find('}', 1);
    if (close == npos || close < open) RaiseInvalidPath(path);
  }
  if (close != npos && open < slash && slash < close) {
    slash = path.find('/', close + 1);
    if (slash == npos) return std::string(path);
  }
  return std::string(path.substr(0, slash));
}

bool IsRootElementPath(std::string_view path) { return RootElementPath(path) == path; }

void ParseRootPath(std::string_view path, std::string& name, std::string& namespaceURI) {
  std::string root = RootElementPath(path);
  size_t open = root.find('{');
  if (open != npos) {
    name = root.substr(1, open - 1);
    // Relies on "}" being the last character: "/a{urn:x/y}" has size 11 and open 2, so 7
    // characters are taken from position 3.
    namespaceURI = root.substr(open + 1, root.size() - open - 2);
  } else {
    name = root.substr(1);
    namespaceURI.clear();
  }
}

std::vector<TQZXMLSchemaPathStep> SplitPath(std::string_view path) {
  CheckPath(path);
  std::vector<std::string> names, namespaces;
  size_t stepStart = 0, braceOpen = 0;
  bool inBraces = false, justClosed = false;
  auto endStep = [&](size_t end) {  // a step without braces ends before end
    // A step without braces inherits the namespace before it, so it cannot come first: "/a/b"
    // raises here.
    if (end <= stepStart + 1 || namespaces.empty()) RaiseInvalidPath(path);
    names.emplace_back(path.substr(stepStart + 1, end - stepStart - 1));
    namespaces.push_back(namespaces.back());
  };
  for (size_t i = 1; i < path.size(); ++i) {
    char c = path[i];
    if (justClosed) {
      if (c != '/') RaiseInvalidPath(path);
      justClosed = false;
      stepStart = i;
    } else if (inBraces) {
      if (c == '}') {
        namespaces.emplace_back(path.substr(braceOpen + 1, i - braceOpen - 1));
        inBraces = false;
        justClosed = true;
      }
    } else if (c == '}') {
      RaiseInvalidPath(path);
    } else if (c == '{') {
      if (i <= stepStart + 1) RaiseInvalidPath(path);
      names.emplace_back(path.substr(stepStart + 1, i - stepStart - 1));
      inBraces = true;
      braceOpen = i;
    } else if (c == '/') {
      endStep(i);
      stepStart = i;
    } else if (i + 1 == path.size()) {
      endStep(i + 1);
    }
  }
  // A name is stored at "{" and its namespace at "}", so unequal counts mean braces left open, as
  // in "/a{x".
  if (names.size() != namespaces.size()) RaiseInvalidPath(path);
  std::vector<TQZXMLSchemaPathStep> steps;
  steps.reserve(names.size());
  for (size_t i = 0; i < names.size(); ++i)
    steps.push_back({std::move(names[i]), std::move(namespaces[i])});
  return steps;
}

std::string JoinPath(const std::vector<TQZXMLSchemaPathStep>& steps, int32_t start) {
  std::string path;
  if (start < 0) start = 0;
  for (size_t i = static_cast<size_t>(start); i < steps.size(); ++i) {
    if (steps[i].Name.empty()) CreateError(SEmptyTreeNodeName)->Raise();
    path += '/';
    path += steps[i].Name;
    // Braces are written where the namespace changes, so "/a{x}/b{x}" comes back from SplitPath
    // and JoinPath as "/a{x}/b".
    if (i == static_cast<size_t>(start) || steps[i].NamespaceURI != steps[i - 1].NamespaceURI) {
      path += '{';
      path += steps[i].NamespaceURI;
      path += '}';
    }
  }
  return path;
}

}  // namespace qz
