// What a command line asks to join, once lists are read and folders listed:
// one join, or with --each and --every a batch of them, each with its own
// output name and inputs. Every usage error of the batch is found here,
// before anything is written.
#pragma once

#include "cli/options.h"
#include "join/folder_images.h"

#include <string>
#include <vector>

namespace quorvel::cli {

struct PlannedJoin {
    std::string output; // "{}" already replaced
    std::vector<std::string> inputs;
    // Files the folders' listing left out by design (said with -v), and
    // what it could not read (always said; counted as inputs left out).
    std::vector<FolderEntry> skipped;
    std::vector<FolderEntry> unreadable;
    // Non-empty: the join cannot run, and this says why ("no images in ...").
    std::string failure;
};

struct JoinPlan {
    std::vector<PlannedJoin> joins;
    int status = 0;    // 1: a list could not be read; 2: a usage error
    std::string error; // with a status: the message
};

JoinPlan planJoins(const Options& options);

} // namespace quorvel::cli
