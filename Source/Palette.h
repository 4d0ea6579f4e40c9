#pragma once

#include <juce_graphics/juce_graphics.h>

/** The front panel's colours. */
namespace nuvaro::art::col
{
inline const juce::Colour panelTop { 0xff2b3035 };    ///< faceplate gradient, top
inline const juce::Colour panelBottom { 0xff131518 }; ///< faceplate gradient, bottom; editor background
inline const juce::Colour panelEdge { 0xff070809 };   ///< line along the faceplate's lower edge
inline const juce::Colour wellDark { 0xff0d0f11 };    ///< recessed wells
inline const juce::Colour legend { 0xffcac5b8 };      ///< main legend text
inline const juce::Colour legendDim { 0xff8b877f };   ///< secondary legend text
inline const juce::Colour readout { 0xffe9e3d6 };     ///< value readouts
inline const juce::Colour accent { 0xffe8a33d };      ///< amber: lamps, selected segment, brand line
inline const juce::Colour ruby { 0xffcb4030 };        ///< red: sidechain fault lamp, rocker dot
inline const juce::Colour brandBar { 0xff0b0c0e };    ///< brand bar fill
inline const juce::Colour lamp { 0xffe8a33d };        ///< meter backlight glow
} // namespace nuvaro::art::col
