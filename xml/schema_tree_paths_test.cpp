/*
 * Checks the path functions on literal paths, with no schema tree behind them. The cases
 * concentrate on slashes inside namespaces, on namespaces inherited by steps without braces, and
 * on the exact error messages. Splitting and joining are tested as a pair, so a change to one must
 * keep the other in step.
 */
#include "xml/schema_tree_paths.h"

#include <gtest/gtest.h>

#include "core/errors/exceptions.h"
#include "core/testing/error_of.h"

namespace qz {
namespace {

using testing::ErrorOf;

TEST(SchemaTreePaths, ParentAndRootElementPaths) {
  EXPECT_EQ(ParentPath("/a{urn:x/y}/b"), "/a{urn:x/y}");
  EXPECT_EQ(ParentPath("/a{urn:x/y}"), "/");
  EXPECT_EQ(ParentPath("/a{urn:x}/b{urn:y/z}"), "/a{urn:x}");
  EXPECT_EQ(ParentPath("/a{}/Sequence #1/(b) index"), "/a{}/Sequence #1");
  EXPECT_EQ(RootElementPath("/a{urn:x/y}/b/c"), "/a{urn:x/y}");
  EXPECT_EQ(RootElementPath("/a{}"), "/a{}");
  EXPECT_EQ(RootElementPath("/a_1{urn:x}/@b{}"), "/a_1{urn:x}");
  EXPECT_TRUE(IsRootElementPath("/a{u/v}"));
  EXPECT_FALSE(IsRootElementPath("/a{u/v}/b"));
  std::string name, ns;
  ParseRootPath("/a{urn:x/y}/b", name, ns);
  EXPECT_EQ(name, "a");
  EXPECT_EQ(ns, "urn:x/y");
  ParseRootPath("/a{}", name, ns);
  EXPECT_EQ(name, "a");
  EXPECT_EQ(ns, "");
}

TEST(SchemaTreePaths, SplitAndJoin) {
  auto steps = SplitPath("/a{urn:x}/b/@c{}");
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0], (TQZXMLSchemaPathStep{"a", "urn:x"}));
  EXPECT_EQ(steps[1], (TQZXMLSchemaPathStep{"b", "urn:x"}));
  EXPECT_EQ(steps[2], (TQZXMLSchemaPathStep{"@c", ""}));
  EXPECT_TRUE(SplitPath("/").empty());
  // These paths carry braces just where the namespace changes, which is the form JoinPath writes,
  // so they return unchanged. In the second one the index step inherits the empty namespace and
  // item must name "u/v" again.
  for (const char* p : {"/a{urn:x}/b/@c{}", "/a{u/v}/Sequence #1{}/(item) index/item{u/v}",
                        "/a_1{}", "/a{}/b{urn:y}/c"})
    EXPECT_EQ(JoinPath(SplitPath(p), 0), p) << p;
  // Starting at step 1 makes b the first step written, so the namespace it inherited from a has to
  // be spelled out as "{x}".
  EXPECT_EQ(JoinPath(SplitPath("/a{x}/b/c{y}/d"), 1), "/b{x}/c{y}/d");
  EXPECT_EQ(JoinPath(SplitPath("/a{x}"), 1), "");
}

TEST(SchemaTreePaths, Errors) {
  // Each message quotes the whole path passed in, not the step that failed; an empty path
  // therefore leaves nothing after the colon.
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"Invalid node path: ", [] { CheckPath(""); }},
      {"Invalid node path: a{}", [] { SplitPath("a{}"); }},
      {"Invalid node path: /a/b", [] { SplitPath("/a/b"); }},
      {"Invalid node path: /a{x}b", [] { SplitPath("/a{x}b"); }},
      {"Invalid node path: /{x}", [] { SplitPath("/{x}"); }},
      {"Invalid node path: /a{x}//b", [] { SplitPath("/a{x}//b"); }},
      {"Invalid node path: /a{x", [] { SplitPath("/a{x"); }},
      {"Invalid node path: /a}", [] { SplitPath("/a}"); }},
      {"Invalid node path: /a}{", [] { ParentPath("/a}{"); }},
      {"Invalid node path: /a}x{/b", [] { RootElementPath("/a}x{/b"); }},
      {"Attempt to get the parent node path for the tree root node", [] { ParentPath("/"); }},
      {"Attempt to get the schema root element path for the tree root node",
       [] { RootElementPath("/"); }},
      {"Tree node name cannot be empty",
       [] {
         // The first step is valid, so the error comes from the second pass of the loop.
         JoinPath({{"a", ""}, {"", ""}}, 0);
       }},
  };
  for (const auto& [message, f] : cases) EXPECT_EQ(ErrorOf(f), message);
  EXPECT_EQ(SplitPath("/a{}/").size(), 1u);  // a "/" after the last "}" is accepted
}

}  // namespace
}  // namespace qz
