// The progress bar protocol of long commands, and the pause helper.
#pragma once

extern int gLastProgressPercent;

void beginProgress();
void updateProgress(long long index, long long total);
// Shows the fraction done (0 .. 1) as a percentage when the percentage changed.
void showProgressFraction(double fraction);
void endProgress();
// The step updateProgress uses for a total: total / 4 above 10,000 items, else 2,000.
long long progressStep(long long total);
void sleepSeconds(double seconds);
