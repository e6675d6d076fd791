/*
 * Tests how the chain of command keeps a focus and walks commands from it through each handler's
 * successor. Probe handlers give the answers a test sets and write each call into one shared list,
 * so a test can check the order of calls across several handlers. The chain is a single object
 * shared by the tests, so the fixture empties the list before each one and takes the focus away
 * after it. Most of the later tests destroy handlers or open a focus scope and check where the
 * focus and the successors end up.
 */
#include "analyzer/framework/RequestHandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Grandel {
namespace {

constexpr Command kCloseCommand{2, 2};

// A handler whose answers are set per test and whose calls are written down.
struct Probe : RequestHandler {
  explicit Probe(std::string name, RequestHandler* next = nullptr) : RequestHandler(next), name(std::move(name)) {}
  bool CanHandle(const Command&) override {
    // Written down before the throw, so that a call that throws is in the list as well.
    calls.push_back(name + ".CanHandle");
    if (throwInCanHandle) throw std::runtime_error("can");
    return can;
  }
  bool HandleCommand(const Command&) override {
    calls.push_back(name + ".HandleCommand");
    if (throwInHandle) throw std::runtime_error("handle");
    return handles;
  }
  void BecomeFocus() override { calls.push_back(name + ".BecomeFocus"); }
  bool ResignFocus() override {
    calls.push_back(name + ".ResignFocus");
    return resigns;
  }
  std::string name;
  // By default a probe refuses commands and gives up the focus willingly; a test sets only what
  // differs.
  bool can = false;
  bool handles = false;
  bool resigns = true;
  bool throwInCanHandle = false;
  bool throwInHandle = false;
  // Shared by all probes, since separate lists could not show which handler was called first.
  static inline std::vector<std::string> calls;
};

class CommandRouting : public ::testing::Test {
 protected:
  void SetUp() override { Probe::calls.clear(); }
  void TearDown() override { ChainOfCommand::Instance().SetFocus(nullptr); }
  ChainOfCommand& chain_ = ChainOfCommand::Instance();
};

TEST_F(CommandRouting, WithoutAFocusNothingIsDispatched) {
  chain_.SetFocus(nullptr);
  EXPECT_FALSE(chain_.Dispatch(kCloseCommand));
}

TEST_F(CommandRouting, AHandlerThatCannotFinishPassesTheCommandOn) {
  Probe last("last");
  Probe first("first", &last);
  // `handles` stays false: the first handler accepts the command but does not finish it, so the
  // walk has to go on to its successor.
  first.can = true;
  last.can = last.handles = true;
  chain_.SetFocus(&first);
  // Taking the focus has itself logged a BecomeFocus, which would spoil the exact comparison
  // below.
  Probe::calls.clear();
  EXPECT_TRUE(chain_.Dispatch(kCloseCommand));
  EXPECT_EQ(Probe::calls, (std::vector<std::string>{"first.CanHandle", "first.HandleCommand", "last.CanHandle",
                                                    "last.HandleCommand"}));
}

TEST_F(CommandRouting, AThrowingHandlerEndsTheWalkAsHandled) {
  Probe last("last");
  Probe first("first", &last);
  first.can = true;
  first.throwInHandle = true;
  last.can = last.handles = true;
  chain_.SetFocus(&first);
  Probe::calls.clear();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(chain_.Dispatch(kCloseCommand));
  // The text is compared exactly, with the space at its end.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "Caught exception while dispatching RequestHandler::HandleCommand ");
  EXPECT_EQ(Probe::calls.back(), "first.HandleCommand") << "later handlers are not asked";
}

TEST_F(CommandRouting, AThrowingTestGoesOnWithTheSuccessor) {
  Probe last("last");
  Probe first("first", &last);
  first.throwInCanHandle = true;
  last.can = true;
  testing::internal::CaptureStdout();
  // The walk starts at the handler given, so this test needs no focus. The exception counts as a
  // no from the first, and the yes comes from the last.
  EXPECT_TRUE(chain_.CanHandleFrom(&first, kCloseCommand));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "A RequestHandler allowed an exception to escape from CanHandle");
}

TEST_F(CommandRouting, AFocusThatRefusesToResignKeepsTheFocus) {
  Probe stubborn("stubborn");
  Probe other("other");
  chain_.SetFocus(&stubborn);
  stubborn.resigns = false;
  // SetFocus reports the refusal by returning false, and the old focus stays in place.
  EXPECT_FALSE(chain_.SetFocus(&other));
  EXPECT_EQ(chain_.GetFocus(), &stubborn);
  stubborn.resigns = true;
}

TEST_F(CommandRouting, DestroyingTheFocusMovesItToTheSuccessor) {
  Probe successor("successor");
  auto focus = std::make_unique<Probe>("focus", &successor);
  chain_.SetFocus(focus.get());
  Probe::calls.clear();
  focus.reset();
  EXPECT_EQ(chain_.GetFocus(), &successor);
  // The exact list also shows that the dying handler logged no ResignFocus: the successor is
  // simply told that it is now the focus.
  EXPECT_EQ(Probe::calls, std::vector<std::string>{"successor.BecomeFocus"});
}

TEST_F(CommandRouting, DestroyingAHandlerOffTheFocusChainLeavesTheFocus) {
  Probe focus("focus");
  chain_.SetFocus(&focus);
  { Probe elsewhere("elsewhere"); }
  EXPECT_EQ(chain_.GetFocus(), &focus);
}

TEST_F(CommandRouting, ADestroyedMiddleHandlerIsSkippedByThoseBeforeIt) {
  Probe last("last");
  auto middle = std::make_unique<Probe>("middle", &last);
  Probe first("first", middle.get());
  last.can = last.handles = true;
  middle.reset();  // not on the focus's chain: nobody has the focus
  // Destroying the middle handler relinked the one before it, so `first` now leads straight to
  // `last` and holds no pointer to the destroyed one.
  EXPECT_EQ(first.GetNext(), &last);
  chain_.SetFocus(&first);
  EXPECT_TRUE(chain_.Dispatch(kCloseCommand));
}

TEST_F(CommandRouting, AFocusScopeGivesTheFocusBackAndRestoresTheSuccessor) {
  Probe previous("previous");
  Probe successor("successor");
  Probe menu("menu", &successor);
  chain_.SetFocus(&previous);
  {
    // For its lifetime the scope makes the menu the focus and cuts off its successor, so commands
    // cannot travel past the menu. Its end puts both back.
    ChainOfCommand::FocusScope scope(&menu);
    EXPECT_TRUE(scope.Switched());
    EXPECT_EQ(chain_.GetFocus(), &menu);
    EXPECT_EQ(menu.GetNext(), nullptr);
    Probe::calls.clear();
  }
  EXPECT_EQ(chain_.GetFocus(), &previous);
  // Only the last entry is checked, because other focus calls may be logged before it while the
  // scope closes.
  EXPECT_EQ(Probe::calls.back(), "previous.BecomeFocus");
  EXPECT_EQ(menu.GetNext(), &successor);
}

TEST_F(CommandRouting, AFocusScopeWhosePreviousFocusDiedRestoresNothing) {
  auto previous = std::make_unique<Probe>("previous");
  Probe menu("menu");
  chain_.SetFocus(previous.get());
  {
    ChainOfCommand::FocusScope scope(&menu);
    // The handler the scope would go back to dies while the scope is open, so at its end the menu
    // has to stay the focus. The menu is declared outside the block and outlives the scope.
    previous.reset();
  }
  EXPECT_EQ(chain_.GetFocus(), &menu) << "no destroyed handler is made the focus";
}

}  // namespace
}  // namespace Grandel
