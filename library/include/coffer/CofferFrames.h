// SPDX-License-Identifier: MIT
// The frame API in one include: frame lists (FrameList.h), frames (Frame.h), their payloads
// (FramePayload.h), query results (FrameFilter.h) and the helpers they share
// (FrameCommon.h). FrameList.h says how long frames live and how the calls report errors.
#pragma once

#include "coffer/Frame.h"
#include "coffer/FrameCommon.h"
#include "coffer/FrameFilter.h"
#include "coffer/FrameList.h"
#include "coffer/FramePayload.h"
