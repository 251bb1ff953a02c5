// SPDX-License-Identifier: MIT
// The Coffer library: everything a user includes.
#pragma once

#include "coffer/BufferedStream.h"
#include "coffer/CofferCRC32.h"
#include "coffer/CofferClassCryptIndyDES.h"
#include "coffer/CofferClassCryptXOR.h"
#include "coffer/CofferContainer.h"
#include "coffer/CofferCryptBase.h"
#include "coffer/CofferExport.h"
#include "coffer/CofferFrames.h"
#include "coffer/CofferTypes.h"
#include "coffer/FrameHandle.h"
#include "coffer/FrameKind.h"
#include "coffer/FrameTree.h"
#include "coffer/IndyEncryptDES.h"
#include "coffer/ReadMemoryStream.h"
#include "coffer/Version.h"
#include "coffer/VirtualMemoryStream.h"
#include "coffer/platform/error.h"
#include "coffer/platform/files.h"
#include "coffer/platform/stream.h"
#include "coffer/platform/text.h"
