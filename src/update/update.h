#pragma once
// The whole self-update as the start-up uses it: constants, log, versions and
// state; the decision; the download; the hand-off.
#include "update/decision.h"
#include "update/download.h"
#include "update/handoff.h"
#include "update/state.h"
