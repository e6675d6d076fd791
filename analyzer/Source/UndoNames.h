/*
 * Defines the undo labels as StringConstant objects that the whole program shares, however many
 * sources include them. Being constinit, they run no start-up code; the UString behind a label is
 * made when its text is first asked for. A StringConstant cannot be copied, so users refer to the
 * object itself or let it convert to the const UString& that Value::SetLabel takes.
 */
#pragma once
// The names of undo steps: each literal is the English label and the key of
// its localised text.

#include "analyzer/Source/StringConstant.h"

namespace UndoNameTable {

inline constinit StringConstant kEditChannelName{"Edit Channel Name"};
inline constinit StringConstant kSetStereoPair{"Set Stereo Pair"};
inline constinit StringConstant kSetInputMute{"Set Input Mute"};
inline constinit StringConstant kAdjustTrim{"Adjust Trim"};
inline constinit StringConstant kSetPad{"Set Pad"};
inline constinit StringConstant kSetPhantom{"Set Phantom"};
inline constinit StringConstant kSetPhase{"Set Phase"};
inline constinit StringConstant kSetBoost{"Set Boost"};
inline constinit StringConstant kSetReferenceLevel{"Set Reference Level"};
inline constinit StringConstant kSetSolo{"Set Solo"};
inline constinit StringConstant kSetMute{"Set Mute"};
inline constinit StringConstant kAdjustPan{"Adjust Pan"};
inline constinit StringConstant kMoveFader{"Move Fader"};
inline constinit StringConstant kSetBalanceWidthPreference{"Set Balance/Width Preference"};
inline constinit StringConstant kMoveBusFader{"Move Bus Fader"};
inline constinit StringConstant kSetBusMute{"Set Bus Mute"};
inline constinit StringConstant kEditBusName{"Edit Bus Name"};
inline constinit StringConstant kEnableTalkbackOutput{"Enable Talkback Output"};
inline constinit StringConstant kEnableListenbackOutput{"Enable Listenback Output"};
inline constinit StringConstant kSetTalkbackInput{"Set Talkback Input"};
inline constinit StringConstant kSetListenbackInput{"Set Listenback Input"};
// The shortened "Att." is part of the key: renaming the constant leaves the lookup alone, while
// editing the literal changes the key as well as the English label.
inline constinit StringConstant kSetTalkbackAttenuationLevel{"Set Talkback Att. Level"};
inline constinit StringConstant kSetListenbackAttenuationLevel{"Set Listenback Att. Level"};
inline constinit StringConstant kSetScopeInput{"Set Scope Input"};

}  // namespace UndoNameTable
