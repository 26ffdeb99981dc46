/* Timing of the sample loop. */
#include "gundrel/daemon/schedule.h"

/* Turns each read's outcome into the step to the next deadline; the only state carried between
   calls is the tracking flag, which stays set until the next schedule_init(). */
void schedule_init(struct sample_schedule *schedule, int interval_ms)
{
    schedule->interval_ms = interval_ms;
    schedule->tracking = 0;
}

long schedule_advance(struct sample_schedule *schedule, int refresh)
{
    if (refresh < 0)
        return SCHEDULE_RETRY_MS;
    if (refresh == 0) {
        schedule->tracking = 1;
        return SCHEDULE_RETRY_MS;
    }
    /* With a 200 ms interval this gives 10 + 199 = 209. */
    if (refresh == 2) {
        schedule->tracking = 1;
        return SCHEDULE_RETRY_MS + (schedule->interval_ms - 1);
    }
    return schedule->tracking ? schedule->interval_ms - 1 : schedule->interval_ms - SCHEDULE_RETRY_MS;
}
