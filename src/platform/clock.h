/*
 * Declares NowLocal, which returns a date and time as six integer fields.
 */
#pragma once

namespace tav::platform {

struct LocalTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

LocalTime NowLocal();

}  // namespace tav::platform
