#include "LoudnessMeter.h"

void LoudnessMeter::prepare (double, int) noexcept {}
void LoudnessMeter::process (const float* const*, int, int) noexcept {}
void LoudnessMeter::resetState() noexcept {}
float LoudnessMeter::momentaryLufs() const noexcept { return -100.0f; }
float LoudnessMeter::shortTermLufs() const noexcept { return -100.0f; }
