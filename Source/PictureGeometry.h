#pragma once

#include <array>

/** The fixed geometry of the four embedded pictures. The controls that draw them and the tool
    that makes them (tools/picture-maker) both take their numbers from here.

    Angles are in degrees, counter-clockwise from the +x axis with y up; picture coordinates
    are pixels from the top-left corner with y down.
*/
namespace nuvaro::geometry
{
//==============================================================================
// Knob body and pointer.
constexpr int knobSize = 300;                  ///< knob body picture, square
constexpr int pointerWidth = 68;               ///< pointer picture
constexpr int pointerHeight = 93;
constexpr float knobCentreX = 150.0f;          ///< knob centre in the body picture
constexpr float knobCentreY = 150.0f;
constexpr float pointerLeft = 117.0f;          ///< the pointer picture's top-left corner in the body picture
constexpr float pointerTop = 57.0f;
constexpr float pointerDrawnAngle = -270.928f; ///< direction the bar points in the pointer picture
constexpr float knobStartAngle = -135.2886f;   ///< pointer direction at proportion 0
constexpr float knobSweep = -269.1595f;        ///< change of direction from proportion 0 to 1

//==============================================================================
// Meter face and needle.
constexpr int faceSize = 500;                  ///< meter face picture, square
constexpr int needleWidth = 121;               ///< needle picture
constexpr int needleHeight = 253;
constexpr float needlePivotX = 250.12138f;     ///< needle pivot in the face picture
constexpr float needlePivotY = 488.20602f;
constexpr float needleLeft = 273.0f;           ///< the needle picture's top-left corner in the face picture
constexpr float needleTop = 159.0f;
constexpr float needleDrawnAngle = 69.41137f;  ///< direction the needle points in the needle picture
constexpr float meterStartAngle = 116.88524f;  ///< needle direction at sweep fraction 0 (left stop)
constexpr float meterSweep = -51.09476f;       ///< change of direction from fraction 0 to 1

/** Scale marks of the meter face in dB, and where each sits as a fraction of the needle's sweep. */
constexpr std::array<float, 11> meterMarkDb { -20.0f, -10.0f, -7.0f, -5.0f, -3.0f, -2.0f, -1.0f, 0.0f, 1.0f, 2.0f, 3.0f };
constexpr std::array<float, 11> meterMarkFrac { 0.02809f, 0.11714f, 0.212062f, 0.311289f, 0.414039f, 0.518942f,
                                                0.623454f, 0.726204f, 0.826019f, 0.921332f, 1.010578f };
} // namespace nuvaro::geometry
