// The command line of a run: its sources (configuration file, environment,
// arguments), the banner and the help text. The class itself is declared
// with the options record it extends.
#pragma once

#include "app/options.h"

// Set once the banner has been printed; it appears at most once per run.
extern bool BannerShown;

// Version and release date shown in the banner.
constexpr int kVersionMajor = 3;
constexpr int kVersionMinor = 30;
constexpr int kReleaseDay = 22;
constexpr int kReleaseMonthIndex = 0;
constexpr int kReleaseYear = 2004;
