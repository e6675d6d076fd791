/*
 * Checks the item tree in memory: children keep the order in which they were added, are looked up
 * by type and name, and pass a change mark up to their ancestors.
 */
#include "analyzer/framework/ContainerItem.h"

#include <gtest/gtest.h>

#include "analyzer/framework/FrameworkErrors.h"

namespace Grandel {
namespace {

TEST(ContainerItem, TheLastChildOfANameIsFoundAndRemovalRebuildsTheIndex) {
  auto container = boost::shared_ptr<ContainerItem>(new ContainerItem(u"c"));
  const auto first = container->AddSInt32(u"a", 1);
  container->AddText(u"b", u"text");
  const auto third = container->AddDouble(u"a", 2.5);
  ASSERT_EQ(container->GetChildren().size(), 3u);
  EXPECT_EQ(container->GetChildren()[2], third);
  // The index keeps one child per name, the last added. For "a" that is the double, so asking for
  // an integer finds nothing until the double is removed.
  EXPECT_FALSE(container->FindSInt32(u"a"));
  EXPECT_EQ(container->FindDouble(u"a"), third);
  EXPECT_TRUE(container->FindText(u"b"));
  EXPECT_FALSE(container->FindContainer(u"b"));

  container->SetChanged(false);
  container->Remove(third);
  EXPECT_EQ(container->FindSInt32(u"a"), first);
  EXPECT_FALSE(container->FindDouble(u"a"));
  // Adding children marks the container, which is why the mark was cleared above; removing one
  // must not set it again.
  EXPECT_FALSE(container->IsChanged());
  container->Remove(third);  // not a child any more
  EXPECT_EQ(container->GetChildren().size(), 2u);
}

TEST(ContainerItem, ChangesRiseToTheRoot) {
  auto root = boost::shared_ptr<ContainerItem>(new ContainerItem(u"root"));
  const auto group = root->AddContainer(u"group");
  const auto text = group->AddText(u"t", u"same");
  EXPECT_TRUE(root->IsChanged());
  root->SetChanged(false);
  group->SetChanged(false);
  // Storing the value already held is no change, so no mark rises; the different text further down
  // marks the item, its group and the root.
  text->SetValue(u"same");
  EXPECT_FALSE(text->IsChanged());
  EXPECT_FALSE(root->IsChanged());
  text->SetValue(u"other");
  EXPECT_TRUE(text->IsChanged());
  EXPECT_TRUE(group->IsChanged());
  EXPECT_TRUE(root->IsChanged());
}

TEST(ContainerItem, EdgeCases) {
  auto container = boost::shared_ptr<ContainerItem>(new ContainerItem(u"c"));
  EXPECT_FALSE(container->First());
  EXPECT_THROW(
      try { container->Add(container); } catch (int error) {
        EXPECT_EQ(error, kParamErr);
        throw;
      },
      int);
  EXPECT_TRUE(container->GetChildren().empty());
  container->AddSInt32(u"Device", 1);
  // Names are compared with their case, so these are two separate entries.
  container->AddSInt32(u"device", 2);
  EXPECT_EQ(container->FindSInt32(u"Device")->GetValue(), 1);
  EXPECT_EQ(container->FindSInt32(u"device")->GetValue(), 2);
  EXPECT_EQ(container->First()->GetName(), u"Device");
}

}  // namespace
}  // namespace Grandel
