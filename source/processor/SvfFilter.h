#pragma once

// One section of a trapezoidal-integrated state-variable filter (K-weighting stage).
// Placeholder: the loudness meter's own work fills this in.
class SvfFilter
{
public:
    enum class Mode : int { passThrough, highShelf, highPass };
};
