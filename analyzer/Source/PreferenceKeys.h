/*
 * Gives each stored setting one shared name object, so that code refers to a constant instead of
 * repeating a literal. The constants carry the text only; the storage type is paired with a key in
 * KeyEntry, and AllKeys presents those pairs as one sequence. Code that walks the whole table can
 * therefore handle settings without naming them, while a window can use its own constants
 * directly.
 */
#pragma once
// The keys under which the tool windows and the window manager keep their
// settings in the preferences, each a program-wide constant named after its
// literal, and the type the file stores it as.

#include <span>

#include "analyzer/Source/StringConstant.h"

namespace PreferenceKeyTable {

// There is no boolean or text type, so a switch such as ScopeTriggerOnL has to be stored as one of
// these two.
enum class KeyType { kInteger, kFloat };  // "SINT", "DBLE"

// Being inline, each constant is one object with one address in the whole program, however many
// sources include the header. The constinit makes the build fail unless the initialiser is a
// constant expression, so the keys are ready before any dynamic initialisation runs. It does not
// make them const.
inline constinit StringConstant kSpectralWindowWidth{"SpectralWindowWidth"};
inline constinit StringConstant kSpectralWindowHeight{"SpectralWindowHeight"};
inline constinit StringConstant kSpectralXMinRect{"SpectralXMinRect"};
inline constinit StringConstant kSpectralXMaxRect{"SpectralXMaxRect"};
inline constinit StringConstant kSpectralYMinRect{"SpectralYMinRect"};
inline constinit StringConstant kSpectralYMaxRect{"SpectralYMaxRect"};
// The Y range and the floor each have a second key ending in Sub, with its own stored value; the X
// range has no such pair. Writing one key of a pair leaves the other untouched.
inline constinit StringConstant kSpectralYMinSub{"SpectralYMinSub"};
inline constinit StringConstant kSpectralYMaxSub{"SpectralYMaxSub"};
inline constinit StringConstant kSpectralViewMode{"SpectralViewMode"};
// This key and the next are spelled with Win, not Window. A saved value is found by its exact
// text, so making the spelling uniform would lose the settings users already have.
inline constinit StringConstant kSpectralWinShowFFT{"SpectralWinShowFFT"};
inline constinit StringConstant kSpectralWinShowWaterfall{"SpectralWinShowWaterfall"};
inline constinit StringConstant kSpectralColorMode{"SpectralColorMode"};
inline constinit StringConstant kSpectralFreqMode{"SpectralFreqMode"};
inline constinit StringConstant kSpectralAxesBrightness{"SpectralAxesBrightness"};
inline constinit StringConstant kSpectralHorizontalMode{"SpectralHorizontalMode"};
inline constinit StringConstant kSpectralVerticalMode{"SpectralVerticalMode"};
inline constinit StringConstant kSpectralWindowFloor{"SpectralWindowFloor"};
inline constinit StringConstant kSpectralWindowFloorSub{"SpectralWindowFloorSub"};
inline constinit StringConstant kSpectralWindowAlpha{"SpectralWindowAlpha"};
// The Scope keys repeat many endings of the Spectral ones, such as WindowWidth and ViewMode. The
// prefix alone keeps the windows' settings apart.
inline constinit StringConstant kScopeWindowWidth{"ScopeWindowWidth"};
inline constinit StringConstant kScopeWindowHeight{"ScopeWindowHeight"};
inline constinit StringConstant kScopeXMin{"ScopeXMin"};
inline constinit StringConstant kScopeXMax{"ScopeXMax"};
inline constinit StringConstant kScopeYMin{"ScopeYMin"};
inline constinit StringConstant kScopeYMax{"ScopeYMax"};
inline constinit StringConstant kScopeViewMode{"ScopeViewMode"};
inline constinit StringConstant kScopeShowMeasureTool{"ScopeShowMeasureTool"};
inline constinit StringConstant kScopeAxesBrightness{"ScopeAxesBrightness"};
inline constinit StringConstant kScopeHorizontalMode{"ScopeHorizontalMode"};
inline constinit StringConstant kScopeVerticalMode{"ScopeVerticalMode"};
inline constinit StringConstant kScopeTimeUnit{"ScopeTimeUnit"};
inline constinit StringConstant kScopeMeasureLow{"ScopeMeasureLow"};
inline constinit StringConstant kScopeMeasureHigh{"ScopeMeasureHigh"};
inline constinit StringConstant kScopeStabilizeMethod{"ScopeStabilizeMethod"};
inline constinit StringConstant kScopeTriggerMethod{"ScopeTriggerMethod"};
inline constinit StringConstant kScopeTriggerValue{"ScopeTriggerValue"};
inline constinit StringConstant kScopeTriggerHoldoff{"ScopeTriggerHoldoff"};
// The five TriggerOn keys are separate entries and not bits of one value, so each can be read and
// written alone.
inline constinit StringConstant kScopeTriggerOnL{"ScopeTriggerOnL"};
inline constinit StringConstant kScopeTriggerOnR{"ScopeTriggerOnR"};
inline constinit StringConstant kScopeTriggerOnPos{"ScopeTriggerOnPos"};
inline constinit StringConstant kScopeTriggerOnNeg{"ScopeTriggerOnNeg"};
inline constinit StringConstant kScopeTriggerOnMag{"ScopeTriggerOnMag"};
inline constinit StringConstant kXYWindowWidth{"XYWindowWidth"};
inline constinit StringConstant kXYWindowHeight{"XYWindowHeight"};
// The prefix is XY and the axis letter follows it: XYXMin belongs to the X axis and XYYMin to the
// Y axis.
inline constinit StringConstant kXYXMin{"XYXMin"};
inline constinit StringConstant kXYXMax{"XYXMax"};
inline constinit StringConstant kXYYMin{"XYYMin"};
inline constinit StringConstant kXYYMax{"XYYMax"};
inline constinit StringConstant kXYViewMode{"XYViewMode"};
inline constinit StringConstant kXYAxesBrightness{"XYAxesBrightness"};
inline constinit StringConstant kXYHorizontalMode{"XYHorizontalMode"};
inline constinit StringConstant kXYVerticalMode{"XYVerticalMode"};
inline constinit StringConstant kXYColorMode{"XYColorMode"};
inline constinit StringConstant kXYPersistenceLength{"XYPersistenceLength"};
inline constinit StringConstant kXYPersistenceDecay{"XYPersistenceDecay"};
inline constinit StringConstant kXYPersistenceWarp{"XYPersistenceWarp"};
inline constinit StringConstant kPhaseWindowWidth{"PhaseWindowWidth"};
inline constinit StringConstant kPhaseWindowHeight{"PhaseWindowHeight"};
// The Rect and Polar limits are kept under separate keys, so storing a range for one does not
// overwrite the range of the other.
inline constinit StringConstant kPhaseXMinRect{"PhaseXMinRect"};
inline constinit StringConstant kPhaseXMaxRect{"PhaseXMaxRect"};
inline constinit StringConstant kPhaseYMinRect{"PhaseYMinRect"};
inline constinit StringConstant kPhaseYMaxRect{"PhaseYMaxRect"};
inline constinit StringConstant kPhaseXMinPolar{"PhaseXMinPolar"};
inline constinit StringConstant kPhaseXMaxPolar{"PhaseXMaxPolar"};
inline constinit StringConstant kPhaseYMinPolar{"PhaseYMinPolar"};
inline constinit StringConstant kPhaseYMaxPolar{"PhaseYMaxPolar"};
inline constinit StringConstant kPhaseViewMode{"PhaseViewMode"};
inline constinit StringConstant kPhaseAxesBrightness{"PhaseAxesBrightness"};
inline constinit StringConstant kPhaseHorizontalMode{"PhaseHorizontalMode"};
inline constinit StringConstant kPhaseVerticalMode{"PhaseVerticalMode"};
inline constinit StringConstant kPhaseColorMode{"PhaseColorMode"};
inline constinit StringConstant kPhaseFreqMode{"PhaseFreqMode"};
inline constinit StringConstant kPhaseCoordMode{"PhaseCoordMode"};
inline constinit StringConstant kPhaseFilterFloor{"PhaseFilterFloor"};
inline constinit StringConstant kPhaseFilterMaxDelta{"PhaseFilterMaxDelta"};
// For this window the table holds a position and no size, the reverse of the four groups above.
inline constinit StringConstant kSetupWindowTop{"SetupWindowTop"};
inline constinit StringConstant kSetupWindowLeft{"SetupWindowLeft"};

// The reference member means an entry must be bound to a key when it is created and cannot be
// assigned afterwards. Arrays of entries are thus filled by initialisation.
struct KeyEntry {
  // Refers to the shared constant and does not copy it. The keys have static storage, so an entry
  // bound to one of them does not dangle.
  const StringConstant& key;
  KeyType type;
};
// Every key of the table, in table order.
std::span<const KeyEntry> AllKeys();

}  // namespace PreferenceKeyTable
