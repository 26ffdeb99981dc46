/* Timing of the sample loop: after each read the deadline of the next one
 * moves on from its previous value (so the period does not drift with the
 * loop's own run time).  Until a read first finds no new sample, the next
 * read is due 10 ms before the chip's next sample; from then on ("tracking")
 * it is due 1 ms less than an interval later, so reads creep up on the
 * samples until one comes too early and a 10 ms retry falls in behind. */
#ifndef GUNDREL_DAEMON_SCHEDULE_H
#define GUNDREL_DAEMON_SCHEDULE_H

#ifdef __cplusplus
extern "C" {
#endif

#define SCHEDULE_RETRY_MS 10

struct sample_schedule {
    int interval_ms;
    int tracking;
};

void schedule_init(struct sample_schedule *schedule, int interval_ms);
/* Milliseconds by which the deadline moves on after a read whose
 * chip_refresh result was `refresh` (negative, 0, 1 or 2). */
long schedule_advance(struct sample_schedule *schedule, int refresh);

#ifdef __cplusplus
}
#endif

#endif
