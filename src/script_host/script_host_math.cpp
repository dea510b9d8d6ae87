// script_host/script_host_math.cpp: math and vector actions. Results are
// computed in double precision and rounded to a 32-bit float when pushed;
// the range rules replace domain errors with 0.
#include <cmath>
#include <cstdint>

#include "script_host/action_helpers.h"

using namespace script_host;

namespace {

double PopDouble(QRScriptStack& stack) { return static_cast<double>(stack.PopFloat()); }
void PushDouble(QRScriptStack& stack, double value) { stack.PushFloat(static_cast<float>(value)); }

// The square root of x² + y² + z², the sum rounded to a 32-bit float first.
float Magnitude(const ScriptVector& v) {
  double x = v.x;
  double y = v.y;
  double z = v.z;
  float sum = static_cast<float>(x * x + y * y + z * z);
  return static_cast<float>(std::sqrt(static_cast<double>(sum)));
}

// The 32-bit floats nearest to the constants the actions multiply by.
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kFeetToMeters = 0.3048f;
constexpr float kYardsToMeters = 0.9144f;
constexpr float kNormalizeMinimum = 0.00001f;

}  // namespace

QRL_ACTION(fabs) { PushDouble(stack, std::fabs(PopDouble(stack))); }
QRL_ACTION(cos) { PushDouble(stack, std::cos(PopDouble(stack))); }
QRL_ACTION(sin) { PushDouble(stack, std::sin(PopDouble(stack))); }
QRL_ACTION(tan) { PushDouble(stack, std::tan(PopDouble(stack))); }

QRL_ACTION(acos) {
  double x = PopDouble(stack);
  PushDouble(stack, (x > 1.0 || x < -1.0) ? 0.0 : std::acos(x));
}

QRL_ACTION(asin) {
  double x = PopDouble(stack);
  PushDouble(stack, (x > 1.0 || x < -1.0) ? 0.0 : std::asin(x));
}

QRL_ACTION(atan) { PushDouble(stack, std::atan(PopDouble(stack))); }

QRL_ACTION(log) {
  double x = PopDouble(stack);
  PushDouble(stack, x <= 0.0 ? 0.0 : std::log(x));
}

// A negative exponent gives 0: pow(2, -1) is 0, not 0.5.
QRL_ACTION(pow) {
  double base = PopDouble(stack);
  double exponent = PopDouble(stack);
  PushDouble(stack, (base == 0.0 || exponent < 0.0) ? 0.0 : std::pow(base, exponent));
}

QRL_ACTION(sqrt) {
  double x = PopDouble(stack);
  PushDouble(stack, x < 0.0 ? 0.0 : std::sqrt(x));
}

// The most negative int has no positive counterpart and is returned as it is.
QRL_ACTION(abs) {
  int32_t n = stack.PopInt();
  stack.PushInt(n < 0 && n != INT32_MIN ? -n : n);
}

QRL_ACTION(VectorMagnitude) { stack.PushFloat(Magnitude(stack.PopVector())); }

QRL_ACTION(VectorNormalize) {
  ScriptVector v = stack.PopVector();
  float m = Magnitude(v);
  if (m <= kNormalizeMinimum) {
    stack.PushVector(1.0f, 0.0f, 0.0f);
    return;
  }
  double d = m;
  stack.PushVector(static_cast<float>(v.x / d), static_cast<float>(v.y / d), static_cast<float>(v.z / d));
}

// Each component is popped only when the call supplied it.
QRL_ACTION(Vector) {
  float x = PopOptionalFloat(stack, argc, 1, 0.0f);
  float y = PopOptionalFloat(stack, argc, 2, 0.0f);
  float z = PopOptionalFloat(stack, argc, 3, 0.0f);
  stack.PushVector(x, y, z);
}

QRL_ACTION(AngleToVector) {
  float radians = static_cast<float>(PopDouble(stack) * static_cast<double>(kDegreesToRadians));
  double a = radians;
  stack.PushVector(static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), 0.0f);
}

// In radians (-pi to pi), unlike AngleToVector's degrees.
QRL_ACTION(VectorToAngle) {
  ScriptVector v = stack.PopVector();
  PushDouble(stack, std::atan2(static_cast<double>(v.y), static_cast<double>(v.x)));
}

QRL_ACTION(FeetToMeters) { PushDouble(stack, PopDouble(stack) * static_cast<double>(kFeetToMeters)); }
QRL_ACTION(YardsToMeters) { PushDouble(stack, PopDouble(stack) * static_cast<double>(kYardsToMeters)); }

QRL_ACTION(RoundsToSeconds) { PushDouble(stack, static_cast<double>(stack.PopInt()) * 6.0); }
QRL_ACTION(HoursToSeconds) { PushDouble(stack, static_cast<double>(stack.PopInt()) * 60.0 * 60.0); }
QRL_ACTION(TurnsToSeconds) { PushDouble(stack, static_cast<double>(stack.PopInt()) * 60.0); }
