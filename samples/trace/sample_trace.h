/*
 * What the sample plug-ins report, one line per event on the debug output channel, in a fixed
 * form that the end-to-end tests read:
 *
 *     sample <source> <event> tid=<calling thread id>[ <detail>]
 *
 * <source> and <event> never contain spaces; the detail runs to the end of the line.
 */
#ifndef SORVELA_SAMPLE_TRACE_H
#define SORVELA_SAMPLE_TRACE_H

// Writes one report line; detailFormat is a printf format, or null for no detail.
void SampleTrace(const char *source, const char *event, const char *detailFormat = nullptr, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

#endif
