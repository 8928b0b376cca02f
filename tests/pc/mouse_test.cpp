// The mouse driver on the emulated PC: reset, the cursor's counter, position and limits in the
// driver's coordinates, presses and releases counted per button, the wheel, the event queue
// (full, masked interrupts), what it costs and when a look waits.
#include "kestrel/pc/mouse.h"

#include "kestrel/pc/console.h"
#include "support.h"

namespace kestrel::test {
namespace {

using Mouse = MachineTest;

MouseInput At(MouseAction action, int row, int col, MouseButton button = MouseButton::kLeft) {
  MouseInput in;
  in.action = action;
  in.row = row;
  in.col = col;
  in.button = button;
  return in;
}

TEST_F(Mouse, NothingMovesUntilTheDriverIsReset) {
  EXPECT_FALSE(MouseOn());
  EXPECT_TRUE(machine.TypeMouse(At(MouseAction::kPress, 5, 10)));
  EXPECT_FALSE(MouseEventWaiting());
  EXPECT_EQ(MousePressed(MouseButton::kLeft).count, 0);
  EXPECT_EQ(machine.Mouse().Reports(), MouseReports::kOff);

  EXPECT_EQ(MouseReset(), kMouseButtons);
  EXPECT_TRUE(MouseOn());
  // The middle of the plane, on a cell's top left point; hidden; presses and releases reported.
  EXPECT_EQ(MouseStatus().x, 320);
  EXPECT_EQ(MouseStatus().y, 96);
  EXPECT_EQ(MouseStatus().row(), 13);
  EXPECT_EQ(MouseStatus().col(), 41);
  EXPECT_EQ(machine.Mouse().CursorCounter(), -1);
  EXPECT_EQ(machine.Mouse().Reports(), MouseReports::kButtons);
  MouseDisable();
  EXPECT_EQ(machine.Mouse().Reports(), MouseReports::kOff);
}

TEST_F(Mouse, TheCursorCounterShowsAtZeroAndCountsEveryHide) {
  MouseReset();
  struct Step {
    void (*call)();
    int counter;
    MouseReports reports;
  };
  const Step steps[] = {
      {MouseShow, 0, MouseReports::kMotion},   {MouseShow, 0, MouseReports::kMotion},
      {MouseHide, -1, MouseReports::kButtons}, {MouseHide, -2, MouseReports::kButtons},
      {MouseShow, -1, MouseReports::kButtons}, {MouseShow, 0, MouseReports::kMotion},
  };
  for (const Step& s : steps) {
    s.call();
    EXPECT_EQ(machine.Mouse().CursorCounter(), s.counter);
    EXPECT_EQ(machine.Mouse().Reports(), s.reports);
  }
  // Shown, but drawn only once an event has come.
  EXPECT_FALSE(machine.Mouse().CursorDrawn());
  machine.TypeMouse(At(MouseAction::kMove, 2, 3));
  EXPECT_TRUE(machine.Mouse().CursorDrawn());
  MouseHide();
  EXPECT_FALSE(machine.Mouse().CursorDrawn());
}

TEST_F(Mouse, PressesAndReleasesAreCountedPerButtonWithThePlaceOfTheLast) {
  MouseReset();
  machine.TypeMouse(At(MouseAction::kPress, 3, 4));
  machine.TypeMouse(At(MouseAction::kRelease, 3, 4));
  machine.TypeMouse(At(MouseAction::kPress, 7, 20, MouseButton::kRight));
  EXPECT_EQ(MouseStatus().buttons, MouseButtonBit(MouseButton::kRight));
  machine.TypeMouse(At(MouseAction::kPress, 10, 80));
  EXPECT_EQ(MouseStatus().buttons, 3);

  MouseButtonCount left = MousePressed(MouseButton::kLeft);
  EXPECT_EQ(left.count, 2);
  EXPECT_EQ(left.buttons, 3);
  EXPECT_EQ(left.x, MouseXOfColumn(80));
  EXPECT_EQ(left.y, MouseYOfRow(10));
  EXPECT_EQ(left.row(), 10);
  EXPECT_EQ(left.col(), 80);
  // The count starts again; the place stays.
  left = MousePressed(MouseButton::kLeft);
  EXPECT_EQ(left.count, 0);
  EXPECT_EQ(left.col(), 80);
  const MouseButtonCount right = MousePressed(MouseButton::kRight);
  EXPECT_EQ(right.count, 1);
  EXPECT_EQ(right.row(), 7);
  const MouseButtonCount released = MouseReleased(MouseButton::kLeft);
  EXPECT_EQ(released.count, 1);
  EXPECT_EQ(released.col(), 4);
  EXPECT_EQ(MouseReleased(MouseButton::kMiddle).count, 0);
}

TEST_F(Mouse, ThePointerStaysWithinItsLimitsOnACellsTopLeftPoint) {
  MouseReset();
  struct Case {
    std::int16_t min_x, max_x, min_y, max_y;  // limits (as given: either order)
    std::int16_t set_x, set_y;                // MouseSetPosition
    std::int16_t x, y;                        // where the pointer is
  };
  const Case table[] = {
      {0, 639, 0, 199, 13, 17, 8, 16},               // snapped to the cell
      {0, 639, 0, 199, 700, -5, 632, 0},             // the plane's own edges
      {80, 160, 40, 80, 0, 0, 80, 40},               // up to the low limits
      {160, 80, 80, 40, 639, 199, 160, 80},          // given the other way round
      {-100, 2000, -100, 2000, 639, 199, 632, 192},  // limits outside the plane: the plane
  };
  for (const Case& c : table) {
    MouseSetHorizontalLimits(c.min_x, c.max_x);
    MouseSetVerticalLimits(c.min_y, c.max_y);
    MouseSetPosition(c.set_x, c.set_y);
    EXPECT_EQ(MouseStatus().x, c.x) << c.set_x;
    EXPECT_EQ(MouseStatus().y, c.y) << c.set_y;
  }
  // Events from outside are kept within the limits too.
  MouseSetHorizontalLimits(0, 79);
  MouseSetVerticalLimits(0, 39);
  machine.TypeMouse(At(MouseAction::kMove, 25, 80));
  EXPECT_EQ(MouseStatus().col(), 10);
  EXPECT_EQ(MouseStatus().row(), 5);
}

// New limits move the pointer into them at once, on either axis and from either side, as the
// PC's driver does: the status tells the place within them before any event comes.
TEST_F(Mouse, NewLimitsMoveThePointerIntoThemAtOnce) {
  struct Case {
    bool vertical;
    std::int16_t from;      // the pointer on that axis before
    std::int16_t min, max;  // the new limits
    std::int16_t to;        // the pointer on that axis after
  };
  const Case table[] = {
      {false, 0, 200, 300, 200}, {false, 632, 200, 300, 296}, {false, 240, 300, 200, 240},
      {true, 0, 40, 80, 40},     {true, 192, 40, 80, 80},     {true, 64, 80, 40, 64},
      {true, 192, -50, 15, 8},   {false, 0, 700, 900, 632},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(testing::Message() << c.vertical << " " << c.from << " " << c.min);
    MouseReset();
    MouseSetPosition(c.vertical ? 320 : c.from, c.vertical ? c.from : 96);
    (c.vertical ? MouseSetVerticalLimits : MouseSetHorizontalLimits)(c.min, c.max);
    const MouseState s = MouseStatus();
    EXPECT_EQ(c.vertical ? s.y : s.x, c.to);
    EXPECT_EQ(c.vertical ? s.x : s.y, c.vertical ? 320 : 96);  // the other axis stays
  }
}

TEST_F(Mouse, TheWheelCountsItsStepsSinceTheLastLook) {
  MouseReset();
  for (int i = 0; i < 3; ++i) machine.TypeMouse(At(MouseAction::kWheelUp, 0, 0));
  machine.TypeMouse(At(MouseAction::kWheelDown, 0, 0));
  EXPECT_EQ(MouseWheel(), -2);
  EXPECT_EQ(MouseWheel(), 0);
  machine.TypeMouse(At(MouseAction::kWheelDown, 0, 0));
  EXPECT_EQ(MouseWheel(), 1);
  // A wheel event (row 0) leaves the pointer where it was.
  EXPECT_EQ(MouseStatus().row(), 13);
}

TEST_F(Mouse, EventsQueueInOrderWithTheirTimeAndAFullQueueDropsThem) {
  MouseReset();
  machine.Advance(1000);
  machine.TypeMouse(At(MouseAction::kMove, 1, 1));
  machine.TypeMouse(At(MouseAction::kMove, 2, 2));  // replaces the motion before it
  machine.TypeMouse(At(MouseAction::kPress, 3, 3));
  const std::optional<MouseEvent> move = ReadMouseEvent();
  ASSERT_TRUE(move);
  EXPECT_EQ(move->action, MouseAction::kMove);
  EXPECT_EQ(move->row(), 2);
  EXPECT_EQ(move->time, 1000);
  const std::optional<MouseEvent> press = ReadMouseEvent();
  ASSERT_TRUE(press);
  EXPECT_EQ(press->action, MouseAction::kPress);
  EXPECT_EQ(press->buttons, 1);
  EXPECT_FALSE(ReadMouseEvent());

  for (int i = 0; i < MouseDriver::kQueueSize; ++i) {
    EXPECT_TRUE(machine.TypeMouse(At(i % 2 ? MouseAction::kRelease : MouseAction::kPress, 4, 4)));
  }
  EXPECT_FALSE(machine.TypeMouse(At(MouseAction::kPress, 9, 9)));
  EXPECT_EQ(machine.Mouse().EventsDropped(), 1u);
  // The driver's state follows even the event the queue had no room for.
  EXPECT_EQ(MouseStatus().row(), 9);
  // A reset empties the queue.
  MouseReset();
  EXPECT_FALSE(MouseEventWaiting());
}

TEST_F(Mouse, WithInterruptsMaskedEventsWaitForTheUnmask) {
  MouseReset();
  machine.DisableInterrupts();
  machine.TypeMouse(At(MouseAction::kPress, 6, 6));
  EXPECT_FALSE(MouseEventWaiting());
  EXPECT_EQ(MouseStatus().buttons, 0);
  machine.EnableInterrupts();
  EXPECT_TRUE(MouseEventWaiting());
  EXPECT_EQ(MouseStatus().buttons, 1);
}

TEST_F(Mouse, TheServicesCostNoMachineTime) {
  MouseReset();
  machine.TypeMouse(At(MouseAction::kPress, 6, 6));
  const MachineTime before = machine.Now();
  const std::uint64_t accesses = machine.AccessCount();
  MouseShow();
  MouseHide();
  (void)MouseStatus();
  (void)MousePressed(MouseButton::kLeft);
  (void)MouseEventWaiting();
  (void)ReadMouseEvent();
  EXPECT_EQ(machine.Now(), before);
  EXPECT_EQ(machine.AccessCount(), accesses);
}

// A loop of the mouse alone, as a PC program waits for a click: each look after one that found
// nothing is a wait, so machine time goes on to the next frame boundary, where a presenter
// delivers what came; the loop finds the press at the first look after it.
TEST_F(Mouse, ALoopOfMouseLooksAloneWaitsForTheNextFrameEachTime) {
  MouseReset();
  const HookHandle hook = machine.on_frame.Add([&](std::int64_t f) {
    if (f == 3) machine.TypeMouse(At(MouseAction::kPress, 5, 10));
  });
  int looks = 0;  // bounded, so that a loop that never waits fails rather than hangs
  while (looks < 1000 && MouseStatus().buttons == 0 && !MouseEventWaiting()) ++looks;
  EXPECT_LT(looks, 5);
  EXPECT_GE(machine.Now(), 3 * cga::kFrame);
  EXPECT_LT(machine.Now(), 3 * cga::kFrame + timing::kAccess);
  const std::optional<MouseEvent> press = ReadMouseEvent();
  ASSERT_TRUE(press);
  EXPECT_EQ(press->row(), 5);
  EXPECT_EQ(press->time, machine.Now());
}

// The services cost nothing, but a question that follows another with no access and no time
// between them, where neither finds anything (no event came since the one before, none waits in
// the queue a look is at), is a wait: machine time goes on to the next frame boundary and the
// mouse-wait handler is told. The key looks' own waits are as they were.
TEST(MouseLooks, AQuestionRightAfterOneThatFoundNothingIsAWaitAndNoOtherIs) {
  using Step = void (*)();
  const Step status = [] { (void)MouseStatus(); };
  const Step waiting = [] { (void)MouseEventWaiting(); };
  const Step read = [] { (void)ReadMouseEvent(); };
  const Step pressed = [] { (void)MousePressed(MouseButton::kLeft); };
  const Step released = [] { (void)MouseReleased(MouseButton::kRight); };
  const Step wheel = [] { (void)MouseWheel(); };
  const Step key = [] { (void)KeyWaiting(); };
  const Step cell = [] { (void)ActiveMachine().ReadWord(cga::kSegment, 0); };
  const Step later = [] { ActiveMachine().Advance(1); };
  const Step press = [] { ActiveMachine().TypeMouse(At(MouseAction::kPress, 6, 6)); };
  const Step place = [] { MouseSetPosition(0, 0); };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    int waits;   // mouse waits
    int frames;  // frame boundaries passed
  };
  const Case table[] = {
      {"the status twice", {status, status}, 1, 1},
      {"every question after another", {waiting, read, pressed, released, wheel, status}, 5, 5},
      {"a key look between", {waiting, key, status}, 0, 0},
      {"a cell access between", {status, cell, status}, 0, 0},
      {"time between", {status, later, status}, 0, 0},
      {"the commands are no access", {status, MouseShow, MouseHide, place, status}, 1, 1},
      {"an event in the queue is found at once", {waiting, press, waiting, read, waiting}, 0, 0},
      {"an event that came is found once", {status, press, status, status, status}, 1, 1},
      {"the driver off", {MouseDisable, status, waiting}, 1, 1},
      {"a mouse look between two key looks", {key, waiting, key}, 0, 1},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    Machine machine;
    const MachineScope scope(machine);
    MouseReset();
    int waits = 0;
    const HookHandle hook = machine.on_mouse_wait.Add([&] { ++waits; });
    for (const Step step : c.steps) step();
    EXPECT_EQ(waits, c.waits);
    EXPECT_EQ(machine.Now() / cga::kFrame, c.frames);
  }
}

// A reset undoes every setting: the cursor hidden, with its default masks again, the whole
// plane as limits with the pointer in its middle, no button down, the counts, the wheel and the
// queue emptied.
TEST_F(Mouse, AResetUndoesEverySetting) {
  MouseReset();
  MouseShow();
  MouseSetTextCursor(0x0000, 0x4FDB);
  MouseSetHorizontalLimits(0, 79);
  MouseSetVerticalLimits(0, 39);
  machine.TypeMouse(At(MouseAction::kPress, 3, 4));
  machine.TypeMouse(At(MouseAction::kRelease, 3, 4, MouseButton::kRight));
  machine.TypeMouse(At(MouseAction::kWheelDown, 0, 0));
  machine.TypeMouse(At(MouseAction::kPress, 2, 2, MouseButton::kMiddle));

  EXPECT_EQ(MouseReset(), kMouseButtons);
  const MouseDriver& driver = machine.Mouse();
  EXPECT_EQ(driver.CursorCounter(), -1);
  EXPECT_EQ(driver.CursorOver(0x1E41), 0x6141);  // 77FFh and 7700h again
  EXPECT_EQ(driver.CursorOver(0x8F20), 0x7020);
  const MouseState s = MouseStatus();
  EXPECT_EQ(s.x, 320);
  EXPECT_EQ(s.y, 96);
  EXPECT_EQ(s.buttons, 0);
  EXPECT_EQ(MousePressed(MouseButton::kLeft).count, 0);
  EXPECT_EQ(MousePressed(MouseButton::kMiddle).count, 0);
  EXPECT_EQ(MouseReleased(MouseButton::kRight).count, 0);
  EXPECT_EQ(MouseWheel(), 0);
  EXPECT_FALSE(MouseEventWaiting());
  MouseSetPosition(639, 199);
  EXPECT_EQ(MouseStatus().x, 632);
  EXPECT_EQ(MouseStatus().y, 192);
}

TEST_F(Mouse, TheCursorMasksActOnTheCellsCharacterAndAttribute) {
  MouseReset();
  const MouseDriver& driver = machine.Mouse();
  EXPECT_EQ(driver.CursorOver(0x1E41), 0x6141);  // yellow on blue: blue on brown
  EXPECT_EQ(driver.CursorOver(0x8F20), 0x7020);  // blink and brightness cleared, then inverted
  MouseSetTextCursor(0x0000, 0x4FDB);            // a block of its own
  EXPECT_EQ(driver.CursorOver(0x1E41), 0x4FDB);
}

}  // namespace
}  // namespace kestrel::test
