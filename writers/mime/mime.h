// The MIME library: header fields, headers, bodies, messages and codecs.
#pragma once

#include "writers/mime/mime_body.h"
#include "writers/mime/mime_chars.h"
#include "writers/mime/mime_codes.h"
#include "writers/mime/mime_header.h"
