#include "calendar/calendar.h"

namespace calendar {
void DATEA2R(int16_t, int16_t, int16_t, int32_t&) {}
void DATER2A(int16_t&, int16_t&, int16_t&, int32_t) {}
void CHECKDAT(int16_t, int16_t, int16_t, int16_t&) {}
void DATEN2S(int16_t, int16_t, int16_t&, std::string&) {}
void CALCDATE(const std::string&, int32_t, int16_t, std::string&, int16_t& code) { code = 2; }
}  // namespace calendar
