#include "calendar/calendar.h"

namespace calendar {}
