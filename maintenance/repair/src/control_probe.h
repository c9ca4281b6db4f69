#pragma once
// Whether a signing control is usable as a page would use it: its classes resolve and an object
// of it is created through COM activation.
namespace repair {

bool netonexCreates();
bool quenlidaCreates();

}  // namespace repair
