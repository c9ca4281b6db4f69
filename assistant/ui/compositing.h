#pragma once
// Whether the screen blends translucent windows. Without a compositing manager an X server shows
// a window's transparent pixels as black, so the soft shadow margin becomes a black frame.
namespace compositing {

// True when a compositing manager blends the windows of the default screen. Platforms that always
// compose (Wayland, the off-screen renderer) answer true.
bool Running();

}  // namespace compositing
