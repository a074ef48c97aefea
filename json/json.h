#pragma once
// The JSON tree, its lenient parser and its writer in one include.
#include "json/json_document.h"
#include "json/json_log.h"
#include "json/json_value.h"
