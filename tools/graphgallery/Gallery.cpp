/*
 * Fills a root view with sample graph panes and controls and reports what the user does to them as
 * lines of text. The Gallery constructor makes Parts, attaches a backdrop to the root and lets the
 * Build methods hang everything else on it. Parts is also the listener of the spectrum pane and
 * the client of the controls, so events return to it, are printed and may change other views.
 * InstallSkins stands apart and copies image files into the resources folder.
 */
#include "tools/graphgallery/Gallery.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <vector>

#include "analyzer/Source/ValueKinds.h"
#include "analyzer/graph/BandwidthControlPoint.h"
#include "analyzer/graph/ColorMap.h"
#include "analyzer/graph/CurvePlotStyles.h"
#include "analyzer/graph/FastLineFunctionPlotStyle.h"
#include "analyzer/graph/FreqGainControlPoint.h"
#include "analyzer/graph/GeneralButtonController.h"
#include "analyzer/graph/GraphBackgrounds.h"
#include "analyzer/graph/Incrementors.h"
#include "analyzer/graph/MenuButton.h"
#include "analyzer/graph/MouseTrackWarpers.h"
#include "analyzer/graph/NumericField.h"
#include "analyzer/graph/PanelFrames.h"
#include "analyzer/graph/PauseButton.h"
#include "analyzer/graph/PersistencePlotStyles.h"
#include "analyzer/graph/PhasePlotStyles.h"
#include "analyzer/graph/SkinImages.h"
#include "analyzer/graph/StringDisplays.h"
#include "analyzer/graph/TextView.h"
#include "analyzer/graph/TickStyles.h"
#include "platform/root/SystemRoot.h"

namespace graphgallery {
namespace {

constexpr Color kLabelGrey{0.8f, 0.8f, 0.8f, 1};
constexpr Color kTrace{0.35f, 1, 0.45f, 1};
constexpr Color kGrid{0.45f, 0.45f, 0.45f, 1};
// Also the size of the two tables in BuildSpectrum, which list seven entries: a smaller count does
// not compile, and a larger one would leave bands at 0 Hz.
constexpr std::int32_t kBands = FreqGainControlPoint::kBandCount;
// The bands' colours, in the order of the handles' image columns.
constexpr Color kBandColours[6] = {{0.95f, 0.30f, 0.30f, 1}, {0.95f, 0.65f, 0.20f, 1}, {0.90f, 0.90f, 0.25f, 1},
                                   {0.35f, 0.85f, 0.40f, 1}, {0.35f, 0.65f, 1.00f, 1}, {0.75f, 0.45f, 0.95f, 1}};

// Always three decimals, with a dot in the C locale: 0.25 becomes "0.250" and 0.0004 becomes
// "0.000". Text beyond 31 characters would be cut, far more than the fields' values need.
std::string Number(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(value));
  return text;
}

// The grey behind everything, and the black control panel with its groups'
// frames: views are opaque, so the controls' labels and images sit on black.
class Backdrop : public Grandel::View {
 public:
  // Painted from back to front. The grey covers the whole view, so it must come before the black
  // panel, and the frames must come last or the panel would hide them.
  void Draw(Grandel::DrawingContext& context) override {
    context.FillRect(GetBounds(), kGalleryGrey);
    context.FillRect(Layout::kControlPanel, {0, 0, 0, 1});
    for (const Frame& frame : frames) DrawGroupFrame(context, frame.outline, frame.title, frame.neighbour);
  }
  // Rectangles in the backdrop's coordinates: the group's outline, its title, and whatever sits
  // beside the title on the top edge. They are copies, so moving a view later does not move its
  // frame.
  struct Frame {
    Rect outline, title, neighbour;
  };
  // Filled by BuildTriggerGroup and BuildDisplayGroup, one entry each.
  std::vector<Frame> frames;
};

// A pop-up menu's face: the three-part image with its choice.
class MenuLongView : public Grandel::View {
 public:
  // The size is fixed here, and the text rectangle in Draw is laid out for it. The image is
  // borrowed from GetSkinImage and is not deleted by this class.
  MenuLongView() : image_(GetSkinImage(kSkinMenuLong)) { SetSize(120, 21); }
  void Draw(Grandel::DrawingContext& context) override {
    DrawMenuButtonBackground(context, *this, *image_);
    context.SetTextFont(1, 10, {0.43f, 0.82f, 1.0f, 1});
    context.DrawText(u"Spectrum", 1, {4, 5, 120, 11});
  }

 private:
  Grandel::PngImage* image_;
};

// Tells when it is pressed and released, so a driver knows when the pointer
// is hidden.
class GalleryField : public NumericField {
 public:
  GalleryField(std::string name, const Printer& print) : name_(std::move(name)), print_(print) {}
  // The base class handles the press first, so the field is already in its pressed state when the
  // line goes out. A double click prints nothing here, although the MouseUp after it still prints
  // "released".
  void MouseDown(const Point& point, int modifiers, bool doubleClick) override {
    NumericField::MouseDown(point, modifiers, doubleClick);
    if (!doubleClick) print_("field " + name_ + " grabbed");
  }
  void MouseUp(int modifiers) override {
    NumericField::MouseUp(modifiers);
    print_("field " + name_ + " released");
  }
  const std::string& Name() const { return name_; }

 private:
  std::string name_;
  // Refers to Parts::print, so a field must not outlive the Parts that made it.
  const Printer& print_;
};

// The values behind one EQ band and the handle that shows them. Handles and the bandwidth
// controller keep the addresses of these values, so a Band must stay where it is once bound. The
// handle is owned by the spectrum pane.
struct Band {
  ValuePreemptiveWithControlPoints frequency;
  ValuePreemptiveWithControlPoints gain;
  ValuePreemptiveWithControlPoints width;
  ValuePreemptive enable;
  FreqGainControlPoint* handle = nullptr;

  // The four IDs differ in the last number alone, 1 to 4, and the band's index keeps the bands
  // apart. The starting values are set here, before any handle is bound to them.
  Band(std::int32_t index, float hertz, float decibels)
      : frequency(nullptr, MakeValueID(6, 0, index, 1)),
        gain(nullptr, MakeValueID(6, 0, index, 2)),
        width(nullptr, MakeValueID(6, 0, index, 3)),
        enable(nullptr, MakeValueID(6, 0, index, 4)) {
    frequency.UpdateFromDevice(hertz, 0);
    gain.UpdateFromDevice(decibels, 0);
    width.UpdateFromDevice(1.5f, 0);
    enable.UpdateFromDevice(1, 0);
  }
};

}  // namespace

// Holds all the gallery's objects and receives their events. Members are destroyed from the last
// to the first, so the order of declaration is part of the design: what others point to comes
// before them.
struct Gallery::Parts : public GraphPaneListener,
                        public ButtonView::Client,
                        public TextView::Client,
                        public NumericFieldClient {
  explicit Parts(Printer printer) : print(std::move(printer)) {}

  // The owner's sequence of the EQ: the bars show while one band of 1 to 5
  // is selected alone.
  void ControlPointSelected(int selectedCount, GraphControlPoint* grabbed) override {
    print("selected " + std::to_string(selectedCount));
    // Grabbing a bar leaves the bars alone. A bar is no band's handle, so ShowBars would find no
    // match, unbind the controller and hide the very bar being dragged.
    if (grabbed == nullptr || (grabbed != lowerBar && grabbed != upperBar)) ShowBars(selectedCount, grabbed);
  }
  // Moves the one pair of bars to the selected band, or puts it away. The first band and those
  // after index 5 never get bars.
  void ShowBars(int selectedCount, GraphControlPoint* grabbed) {
    for (std::int32_t index = 1; index <= 5; ++index) {
      Band& band = *bands[index];
      // Needs a single selection and this band's own handle. With band 3 selected alone, the loop
      // passes 1 and 2 and binds at 3; with two bands selected, no index gets through.
      if (selectedCount != 1 || grabbed != band.handle) continue;
      // One controller serves every band, so its bindings and band index are replaced each time
      // the selection changes.
      bandwidth->Bind(&band.frequency, &band.width);
      bandwidth->band = index;
      for (BandwidthControlPoint* bar : {lowerBar, upperBar}) {
        bar->SetVisible(true);
        // The bars can be seen but not selected, which keeps them out of the selection that
        // decides whether they show.
        bar->selectable = false;
        bar->color = kBandColours[band.handle->ImageColumn()];
      }
      // Limits are counted from the controller's spanOffset, so they are set again on every
      // binding, before RefreshFromWidth brings the bars in line with the new band's width.
      bandwidth->SetHandleBounds(bandwidth->spanOffset + 0.01f, bandwidth->spanOffset + 3.0f);
      bandwidth->RefreshFromWidth();
      return;
    }
    // Reached when no band qualified: nothing selected, several selected, or a band without bars.
    bandwidth->Unbind();
    lowerBar->SetVisible(false);
    upperBar->SetVisible(false);
  }

  // The sender is told apart by its address. Each event of a known button is printed with its new
  // state, and the result is true in every case.
  bool ButtonEvent(ButtonView* button, std::int32_t newState, std::int32_t) override {
    if (button == pauseButton.get()) {
      print("pause " + std::to_string(newState));
    } else if (button == menuButton.get()) {
      print("menu " + std::to_string(newState));
      // Other states of the menu button are printed too, but the method advances on this one
      // alone, so a full click moves it one step.
      if (newState == kButtonPressedOn) NextTriggerMethod();
    } else {
      // checkBoxes and checkBoxNames run in parallel, so the index found in one names the box in
      // the other.
      for (std::size_t i = 0; i < checkBoxes.size(); ++i) {
        if (checkBoxes[i].get() == button) print("button " + checkBoxNames[i] + " " + std::to_string(newState));
      }
    }
    return true;
  }
  // Steps None, Level, Slope and round to None: from 2, (2 + 1) % 3 gives 0. The label must exist
  // already, which BuildTriggerGroup sees to.
  void NextTriggerMethod() {
    static const char16_t* const kMethods[] = {u"None", u"Level", u"Slope"};
    triggerMethod = (triggerMethod + 1) % 3;
    triggerMethodLabel->SetText(kMethods[triggerMethod]);
  }

  // A click on a check box's label presses its box.
  ButtonView* BoxOf(TextView* label) {
    // Labels and boxes are added in the same pass of one loop, so equal indices belong together. A
    // label without a box gives null and its clicks are dropped.
    for (std::size_t i = 0; i < checkBoxLabels.size(); ++i) {
      if (checkBoxLabels[i].get() == label) return checkBoxes[i].get();
    }
    return nullptr;
  }
  // Press and release are both passed to the same box, so the box runs through its usual states
  // and reports through ButtonEvent as if it had been hit itself.
  void LabelMouseDown(TextView* label, const Point& point, std::int32_t modifiers, bool doubleClick) override {
    if (ButtonView* box = BoxOf(label)) box->MouseDown(point, modifiers, doubleClick);
  }
  void LabelMouseUp(TextView* label, std::int32_t modifiers) override {
    if (ButtonView* box = BoxOf(label)) box->MouseUp(modifiers);
  }

  // Accepted, and shown at once: an accepted value is stored without a redraw.
  bool NumericFieldChanged(NumericField* field, float value, std::int32_t) override {
    // The cast holds because AddField is where fields get this client, and it makes nothing but
    // GalleryField objects.
    print("field " + static_cast<GalleryField*>(field)->Name() + " " + Number(value));
    field->SetValue(value);
    return true;
  }

  // Declared first and so destroyed last, because every GalleryField holds a reference to it.
  Printer print;
  // The values go after every handle bound to them.
  std::vector<std::unique_ptr<Band>> bands;
  // Comes before the panes because the bars, owned by the spectrum pane, were given a pointer to
  // it.
  std::unique_ptr<BandwidthControlPointController> bandwidth;
  BandwidthControlPoint* lowerBar = nullptr;
  BandwidthControlPoint* upperBar = nullptr;

  // Comes before the views attached to it, so the children are gone when it is destroyed.
  std::unique_ptr<Backdrop> backdrop;
  std::vector<std::unique_ptr<TextView>> labels;
  std::unique_ptr<GalleryPane> scope, spectrum, xy, phase;
  std::vector<std::unique_ptr<GeneralButtonController>> checkBoxes;
  std::vector<std::string> checkBoxNames;
  std::vector<std::unique_ptr<TextView>> checkBoxLabels;
  std::unique_ptr<MenuButton> menuButton;
  // Points at one of the entries in labels, which owns it.
  TextView* triggerMethodLabel = nullptr;
  int triggerMethod = 0;
  std::unique_ptr<PauseButton> pauseButton;
  std::vector<std::unique_ptr<GalleryField>> fields;
  std::unique_ptr<MenuLongView> menuLong;

  // Makes a label as large as its text and keeps it in labels. Each TextView has its own
  // allocation, so the returned reference stays good while the vector grows. Font and text must be
  // set before SizeToText measures them.
  TextView& Label(const UString& text, float x, float y, Grandel::View& parent) {
    labels.push_back(std::make_unique<TextView>());
    TextView& label = *labels.back();
    label.SetFontSize(10);
    label.SetColor(kLabelGrey);
    label.SetText(text);
    label.SizeToText();
    AttachShown(label, parent, x, y);
    return label;
  }
  Rect FrameOf(const Grandel::View& view) const { return view.GetFrame(); }

  void BuildScope() {
    Label(u"Scope", Layout::kScope.x, Layout::kScope.y - 18, *backdrop);
    scope = std::make_unique<GalleryPane>("scope", nullptr, print);
    // No background: the pane's bitmap starts zeroed, black where nothing is drawn.
    scope->Place(*backdrop, Layout::kScope, 0, 8, -1, 1);
    scope->SetXTickStyle(new FullLineTickBitmapStyle(kGrid));
    scope->SetYTickStyle(new FullLineTickBitmapStyle(kGrid));
    // Ticks inside the 0 to 8 range only; the pane's edges get none.
    scope->xTicks = {1, 2, 3, 4, 5, 6, 7};
    scope->yTicks = {-0.5f, 0, 0.5f};
    auto* trace = new GraphData;
    constexpr std::uint32_t kSamples = 4096;
    // Two columns, x and y. The phase plot asks for three because it also fills z.
    trace->Resize(kSamples, 2);
    for (std::uint32_t i = 0; i < kSamples; ++i) {
      // Spreads the samples evenly over the axis in steps of 8 / 4096, about 0.002, so the last
      // one falls just short of 8. The two sines add up to at most 0.75, within the pane's -1 to
      // 1.
      const float t = 8.0f * static_cast<float>(i) / kSamples;
      trace->x[i] = t;
      trace->y[i] = 0.6f * std::sin(t * 2.2f) + 0.15f * std::sin(t * 23.0f);
    }
    scope->AddPlot(trace, new FastLineFunctionPlotStyle(kTrace, 1));
  }

  void BuildSpectrum() {
    Label(u"Spectrum and EQ", Layout::kSpectrum.x, Layout::kSpectrum.y - 18, *backdrop);
    // The one pane that gets this object as its listener, so selections made here drive the
    // bandwidth bars.
    spectrum = std::make_unique<GalleryPane>("spectrum", this, print);
    spectrum->Place(*backdrop, Layout::kSpectrum, 20, 20000, -20, 20);
    spectrum->SetXAxisScale(true);
    spectrum->SetBackground(new SolidGraphBkgd({0.06f, 0.06f, 0.09f, 1}));
    spectrum->SetXTickStyle(new FullLineTickStyle({1, 1, 1, 0.18f}));
    spectrum->SetYTickStyle(new FullLineTickStyle({1, 1, 1, 0.18f}));
    spectrum->xTicks = {50, 100, 200, 500, 1000, 2000, 5000, 10000};
    spectrum->yTicks = {-10, 0, 10};
    // A made-up curve falling 1.5 per octave with a ripple of 3 on top: -4 at 1000 Hz, about -3.3
    // at 2000 Hz. It must capture nothing, since Level takes a plain function pointer.
    auto level = [](float hertz) {
      const float octaves = std::log2(hertz / 1000.0f);
      return -4.0f - 1.5f * octaves + 3.0f * std::sin(octaves * 2.3f);
    };
    class Level : public GraphDataFunc {
     public:
      explicit Level(float (*f)(float)) : f_(f) {}
      float Evaluate(float x) const override { return f_(x); }

     private:
      float (*f_)(float);
    };
    // The same curve is computed twice so that the filled area and the line each have data of
    // their own. The area is drawn down to -20, the bottom of the pane, and the line is added
    // after it.
    auto* area = new GraphData;
    area->FillLogarithmic(20, 20000, 512, Level(level));
    spectrum->AddPlot(area, new FilledToYPlotStyle({0.2f, 0.5f, 1.0f, 0.25f}, -20));
    auto* curve = new GraphData;
    curve->FillLogarithmic(20, 20000, 512, Level(level));
    spectrum->AddPlot(curve, new LinePlotStyle({0.4f, 0.75f, 1.0f, 1}, 1, true));

    const float hertz[kBands] = {50, 120, 300, 1000, 3000, 8000, 15000};
    const float decibels[kBands] = {6, -4, 3, -8, 5, -2, 4};
    for (std::int32_t index = 0; index < kBands; ++index) {
      // Bands are held by pointer, so the addresses bound below stay valid when the vector grows.
      bands.push_back(std::make_unique<Band>(index, hertz[index], decibels[index]));
      Band& band = *bands.back();
      band.handle = new FreqGainControlPoint(spectrum.get(), index);
      // The handle's limits equal the pane's axis range, so a band cannot be dragged out of sight.
      band.handle->xMin = 20;
      band.handle->xMax = 20000;
      band.handle->yMin = -20;
      band.handle->yMax = 20;
      spectrum->AppendControlPoint(band.handle);
      band.handle->Bind(&band.frequency, &band.gain, &band.enable);
      // Repeats the numbers the Band was made with, so handle and values start in agreement.
      band.handle->SetPosition(hertz[index], decibels[index]);
    }
    // Controller and bars refer to each other. The controller is made first without bars, the bars
    // receive its pointer, and the two assignments below close the circle.
    bandwidth = std::make_unique<BandwidthControlPointController>(nullptr, nullptr);
    lowerBar = new BandwidthControlPoint(spectrum.get(), true, bandwidth.get());
    upperBar = new BandwidthControlPoint(spectrum.get(), false, bandwidth.get());
    bandwidth->lowerHandle = lowerBar;
    bandwidth->upperHandle = upperBar;
    // Below the band handles, which are hit first.
    spectrum->controlPoints.insert(spectrum->controlPoints.begin(), std::unique_ptr<GraphControlPoint>(upperBar));
    // Inserted in front of the upper bar, which leaves the lower bar at index 0, the upper at 1
    // and the bands from 2 on. The pane owns both from here; lowerBar and upperBar only point at
    // them.
    spectrum->controlPoints.insert(spectrum->controlPoints.begin(), std::unique_ptr<GraphControlPoint>(lowerBar));
  }

  void BuildXY() {
    Label(u"XY", Layout::kXY.x, Layout::kXY.y - 18, *backdrop);
    xy = std::make_unique<GalleryPane>("xy", nullptr, print);
    xy->Place(*backdrop, Layout::kXY, -1, 1, -1, 1);
    xy->SetBackground(new SolidGraphBkgd({0, 0, 0, 1}));
    xy->SetXTickStyle(new ShortTickStyle(kGrid, 1, 4));
    xy->SetYTickStyle(new ShortTickStyle(kGrid, 1, 4));
    xy->xTicks = {-0.5f, 0.5f};
    xy->yTicks = {-0.5f, 0.5f};
    auto* figure = new GraphData;
    constexpr std::uint32_t kPoints = 2048;
    figure->Resize(kPoints, 2);
    for (std::uint32_t i = 0; i < kPoints; ++i) {
      // One turn takes 512 points, so the 2048 points trace the closed figure four times. The
      // factors 3 and 2 give its lobes, and 0.8 keeps it inside the axes.
      const float t = 2 * std::numbers::pi_v<float> * static_cast<float>(i) / 512;
      figure->x[i] = 0.8f * std::sin(3 * t);
      figure->y[i] = 0.8f * std::sin(2 * t + 0.4f);
    }
    xy->AddPlot(figure, new XYPlotWithPersistence(new SimpleColorMap(kTrace), kPoints, 0.9f, 0));
    // One handle on the vertical axis: group drags grabbed there keep their
    // followers' distances.
    xy->AppendControlPoint(new MarkerHandle(xy.get(), 0, 0.5f));
    xy->AppendControlPoint(new MarkerHandle(xy.get(), 0.5f, -0.3f));
    xy->AppendControlPoint(new MarkerHandle(xy.get(), -0.5f, -0.5f));
  }

  void BuildPhase() {
    Label(u"Phase", Layout::kPhase.x, Layout::kPhase.y - 18, *backdrop);
    phase = std::make_unique<GalleryPane>("phase", nullptr, print);
    phase->Place(*backdrop, Layout::kPhase, -1, 1, -1, 1);
    phase->SetBackground(new SolidGraphBkgd({0, 0, 0, 1}));
    auto* bins = new GraphData;
    constexpr std::uint32_t kBins = 400;
    bins->Resize(kBins, 3);
    for (std::uint32_t i = 0; i < kBins; ++i) {
      // Runs from 0 to just under 1 and drives all three columns, so y climbs steadily from 0.05
      // to about 0.95 while x swings from side to side.
      const float f = static_cast<float>(i) / kBins;
      bins->x[i] = 0.6f * std::sin(f * 9.0f) + 0.3f * f;
      bins->y[i] = 0.05f + 0.9f * f;
      // Falls from 0 towards -55 with a ripple of 5, so it stays above the -60 given to the plot
      // style below.
      bins->z[i] = -55.0f * f + 5.0f * std::sin(f * 31.0f);
    }
    phase->AddPlot(bins, new PolarPhaseScatterPlot(new JetColorMap5, -60, 0.25f));
  }

  void BuildTriggerGroup() {
    const Rect& group = Layout::kTriggerGroup;
    // Placed 7 above the group's top edge so that the title sits across the frame line.
    TextView& title = Label(u"Trigger", group.x + 12, group.y - 7, *backdrop);
    menuButton = std::make_unique<MenuButton>(0);
    menuButton->SetClient(this);
    AttachShown(*menuButton, *backdrop, Layout::kMenuButton.x, Layout::kMenuButton.y);
    TextView& method = Label(u"None", Layout::kMenuButton.x + 14, group.y - 7, *backdrop);
    // SizeToText fitted the label to "None"; the fixed width leaves room for the words
    // NextTriggerMethod puts in later.
    method.SetSize(50, method.GetSize().height);
    triggerMethodLabel = &method;
    // The frames are read after AttachShown has placed the views; earlier they would not hold the
    // final positions.
    backdrop->frames.push_back({group, FrameOf(title), FrameOf(*menuButton)});

    const char16_t* const names[] = {u"Left", u"Right", u"Pos", u"Neg"};
    for (int i = 0; i < 4; ++i) {
      const Point at{Layout::kCheckBoxes.x + Layout::kCheckBoxStep * static_cast<float>(i), Layout::kCheckBoxes.y};
      checkBoxes.push_back(
          std::make_unique<GeneralButtonController>(GetSkinImage(kSkinTBCheckBox), 10, 10, CheckBoxGrid()));
      GeneralButtonController& box = *checkBoxes.back();
      box.SetClient(this);
      AttachShown(box, *backdrop, at.x, at.y);
      // The first box, "Left", starts on and the other three off.
      box.SetState(i == 0 ? kButtonOn : kButtonOff);
      // Box, name and label must each be added once per pass, since ButtonEvent and BoxOf match
      // them by index.
      checkBoxNames.push_back(UString(names[i]).ToUTF8());
      checkBoxLabels.push_back(std::make_unique<TextView>());
      TextView& label = *checkBoxLabels.back();
      label.SetFontSize(10);
      label.SetColor(kLabelGrey);
      label.SetText(names[i]);
      label.SizeToText();
      // Labels made by Label have no client; these do, which is how a click on the text reaches
      // the box.
      label.SetClient(this);
      // The box is 10 wide, so 14 leaves a gap of 4 between it and the text.
      AttachShown(label, *backdrop, at.x + 14, at.y - 2);
    }
    Label(u"Level", group.x + 15, Layout::kLevelField.y, *backdrop);
    AddField("Level", Layout::kLevelField, -1, 1, 0.25f, new MouseTrackWarperSignal(0.01f), new StringDisplaySignal,
             new IncrementorSignal);
    Label(u"Holdoff", Layout::kHoldoffField.x - 45, Layout::kHoldoffField.y, *backdrop);
    AddField("Holdoff", Layout::kHoldoffField, 0, 2, 0.01f, new MouseTrackWarperLogTime,
             new StringDisplayTimeNumericField, new IncrementorTime);
  }

  void BuildDisplayGroup() {
    const Rect& group = Layout::kDisplayGroup;
    TextView& title = Label(u"Display", group.x + 12, group.y - 7, *backdrop);
    const Rect titleFrame = FrameOf(title);
    // Nothing stands beside this title, so an empty rectangle at its right edge takes the
    // neighbour's place: a title at x 20 and 40 wide gives x 60 with no width or height.
    backdrop->frames.push_back({group, titleFrame, {titleFrame.x + titleFrame.width, titleFrame.y, 0, 0}});
    pauseButton = std::make_unique<PauseButton>();
    pauseButton->SetClient(this);
    AttachShown(*pauseButton, *backdrop, Layout::kPauseButton.x, Layout::kPauseButton.y);
    Label(u"Pause", Layout::kPauseButton.x + 15, Layout::kPauseButton.y - 2, *backdrop);
    Label(u"Zoom", Layout::kZoomField.x - 35, Layout::kZoomField.y, *backdrop);
    // The start value 1 lies midway between 0.01 and 100 by ratio, a factor of 100 from either
    // end.
    AddField("Zoom", Layout::kZoomField, 0.01f, 100, 1, new MouseTrackWarperZoom, new StringDisplayZoom,
             new IncrementorZoom);
    menuLong = std::make_unique<MenuLongView>();
    AttachShown(*menuLong, *backdrop, Layout::kMenuLong.x, Layout::kMenuLong.y);
  }

  // Sets up one field completely before it is shown. The warper, display and incrementor vary with
  // the kind of value; font, colours and client are common to all fields.
  void AddField(const std::string& name, const Rect& frame, float minimum, float maximum, float initial,
                MouseTrackWarper* warper, StringDisplay* display, Incrementor* incrementor) {
    fields.push_back(std::make_unique<GalleryField>(name, print));
    GalleryField& field = *fields.back();
    field.SetSize(frame.width, frame.height);
    // Leaves one unit free above and below the text: a field 16 high gets a text area of 14.
    field.SetTextRect({0, 1}, {frame.width, frame.height - 2});
    field.SetTextFont(1, 10);
    field.SetBackgroundColor({0.16f, 0.22f, 0.32f, 1});
    field.SetRange(minimum, maximum);
    field.SetDefaultValue(initial);
    field.SetMouseTrackWarper(warper);
    field.SetStringDisplay(display);
    field.SetIncrementor(incrementor);
    // Comes after the range and the display the value depends on, and before SetClient, so the
    // starting value is not reported as a change by the user.
    field.SetValue(initial);
    field.SetClient(this);
    AttachShown(field, *backdrop, frame.x, frame.y);
  }

  // Left, centred and right in one box; the last on a baseline.
  void BuildLabels() {
    const Rect& box = Layout::kLabels;
    const struct {
      const char16_t* text;
      std::int32_t alignment;
      bool baseline;
    } rows[] = {{u"Left-aligned label", TextView::kAlignLeft, false},
                {u"Centred label", TextView::kAlignCentre, false},
                {u"Right-aligned on a baseline", TextView::kAlignRight, true}};
    float y = box.y;
    for (const auto& row : rows) {
      labels.push_back(std::make_unique<TextView>());
      TextView& label = *labels.back();
      // Every row takes the full width of the box instead of fitting its text; otherwise the three
      // alignments would look the same.
      label.SetSize(box.width, 18);
      label.alignment = row.alignment;
      label.baselineMode = row.baseline;
      // Set on all rows, though baselineMode is on for the last one alone.
      label.baselineOffset = 13;
      label.SetFontSize(11);
      label.SetColor({1, 1, 1, 1});
      label.SetText(row.text);
      AttachShown(label, *backdrop, box.x, y);
      // Rows are 18 high and 20 apart, which leaves a gap of 2.
      y += 20;
    }
  }
};

// The backdrop must exist before the first Build call because each of them attaches its views to
// it. It is sized and shown first, and the groups then add their frames to it.
Gallery::Gallery(Grandel::View& root, Printer print) : parts_(std::make_unique<Parts>(std::move(print))) {
  parts_->backdrop = std::make_unique<Backdrop>();
  parts_->backdrop->SetSize(Layout::kWidth, Layout::kHeight);
  AttachShown(*parts_->backdrop, root, 0, 0);
  parts_->BuildScope();
  parts_->BuildSpectrum();
  parts_->BuildXY();
  parts_->BuildPhase();
  parts_->BuildTriggerGroup();
  parts_->BuildDisplayGroup();
  parts_->BuildLabels();
}

// Defined here because deleting parts_ needs the full definition of Parts, which the header does
// not have.
Gallery::~Gallery() = default;

// Adds skin files that the resources folder lacks and leaves those already there as they are. A
// changed source file therefore does not replace an older copy; that copy has to be deleted first.
void InstallSkins() {
  const std::filesystem::path target = platform::SystemRoot() / "Program Files/Quvo/Quvo Sonoptic/Resources";
  // Passed to the file calls so that their failures are recorded here instead of thrown. The value
  // is not looked at afterwards, and one file that cannot be copied does not stop the next.
  std::error_code error;
  std::filesystem::create_directories(target, error);
  // If the source folder cannot be opened, the iterator equals the end and the loop body does not
  // run.
  for (const auto& skin : std::filesystem::directory_iterator(TESSARO_SKINS_DIR, error)) {
    const std::filesystem::path copy = target / skin.path().filename();
    if (!std::filesystem::exists(copy, error)) std::filesystem::copy_file(skin.path(), copy, error);
  }
}

}  // namespace graphgallery
