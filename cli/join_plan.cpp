/*
 * Turns the parsed options into a JoinPlan. planJoins first expands the --list sources, in
 * command-line order, into one list of paths, then hands that list to planEach with --each, or to
 * planOne otherwise. planOne pours every folder's images and the plain files into one pool.
 * planEach first checks that every input is a folder with a distinct name, then lists each folder
 * on its own. Both pass their images to addGroups, which sorts them, cuts them into joins of
 * --every each and names each output from the pattern. A listing with no images becomes a join
 * whose failure says why, and a plan with a nonzero status holds no joins.
 */
#include "cli/join_plan.h"

#include "cli/batch.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>

namespace quorvel::cli {

namespace {

// Expands the lists in command-line order; false with `error` set when one cannot be read.
bool readInputs(const Options& options, std::vector<std::string>& inputs, std::string& error)
{
    // Plain paths are kept as written, and each list is read at its own place, so a list's paths
    // sit between the paths given before and after it.
    for (const auto& source : options.sources) {
        if (source.kind == InputSource::Kind::Path) {
            inputs.push_back(source.value);
            continue;
        }
        if (source.value == "-") {
            // errno is cleared first, so the message gets a ": reason" part only when this read
            // set one.
            errno = 0;
            readPathList(std::cin, options.nulSeparated, inputs);
            // Only badbit counts as a failure; the eof or fail bits that the end of a list can
            // leave do not.
            if (std::cin.bad()) {
                error = std::string("cannot read the list from standard input") +
                        (errno ? std::string(": ") + std::strerror(errno) : std::string());
                return false;
            }
            continue;
        }
        // Binary mode passes the list's bytes through untranslated; readPathList deals with CR and
        // NUL itself.
        std::ifstream list(source.value, std::ios::binary);
        if (!list) {
            // errno here is the one the failed open left.
            error = "cannot read list '" + source.value + "': " + std::strerror(errno);
            return false;
        }
        errno = 0;
        readPathList(list, options.nulSeparated, inputs);
        if (list.bad()) {
            error = "cannot read list '" + source.value + "'" +
                    (errno ? std::string(": ") + std::strerror(errno) : std::string());
            return false;
        }
    }
    return true;
}

bool isFolderInput(const std::string& path)
{
    // "-" names standard input as an image, so it is never looked up on disk as a folder.
    return path != "-" && isFolder(path);
}

// A folder's listing added to `join`; its images to `items`.
void takeFolder(const Options& options, const std::string& folder, PlannedJoin& join, std::vector<InputItem>& items)
{
    FolderImages found = listFolderImages(folder, options.recursive);
    join.skipped.insert(join.skipped.end(), found.skipped.begin(), found.skipped.end());
    join.unreadable.insert(join.unreadable.end(), found.unreadable.begin(), found.unreadable.end());
    // A folder that could not be listed, or that held no images, is recorded as unreadable after
    // the entries found inside it, so it is always the last entry; planEach relies on that.
    if (found.error)
        join.unreadable.push_back({folder, found.error});
    else if (found.images.empty())
        join.unreadable.push_back({folder, ReasonKind::NoImagesInFolder});
    for (std::string& image : found.images)
        items.push_back({std::move(image)});
}

void stampTimes(std::vector<InputItem>& items)
{
    for (InputItem& item : items) {
        struct stat st {};
        // Only paths that stat succeeds on get a time; the rest keep hasTime false, and sortInputs
        // puts them last.
        if (item.path != "-" && stat(item.path.c_str(), &st) == 0) {
            item.hasTime = true;
            // Seconds and nanoseconds combined: 12 s and 5 ns give 12000000005.
            item.modified = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        }
    }
}

// The sorted items as joins of `options.every` each (all in one without it),
// named by `name` alone or followed by the group's number. What `listing`
// holds of skipped and unreadable files goes with the first.
void addGroups(const Options& options, std::vector<InputItem> items, const std::string& name,
               PlannedJoin listing, JoinPlan& plan)
{
    // Times are read only for the time sort, so the other orders cost no stat calls.
    if (options.sort == SortKey::Time)
        stampTimes(items);
    sortInputs(items, options.sort);
    const std::size_t count = groupCount(items.size(), options.every);
    for (std::size_t g = 0; g < count; ++g) {
        PlannedJoin join;
        // Only the first group takes over the listing's skipped and unreadable entries, so each is
        // reported once per listing.
        if (g == 0)
            join = std::move(listing);
        join.output = options.output;
        if (options.batch()) {
            const std::string number = groupNumber(g + 1, count);
            // With --every 2 and 5 items, count is 3 and group 2 gets "002"; under --each for
            // folder "ch1" that becomes "ch1-002", and without --every it is just "ch1".
            join.output = expandName(options.output, !options.every ? name : name.empty() ? number : name + "-" + number);
        }
        const std::size_t begin = options.every ? g * options.every : 0;
        // Group 3 of that example (g = 2) runs from 4 to min(5, 6) = 5, a single item.
        const std::size_t end = options.every ? std::min(items.size(), begin + options.every) : items.size();
        for (std::size_t i = begin; i < end; ++i)
            join.inputs.push_back(std::move(items[i].path));
        plan.joins.push_back(std::move(join));
    }
}

void planOne(const Options& options, const std::vector<std::string>& inputs, JoinPlan& plan)
{
    // One listing gathers the skipped and unreadable entries of every folder given.
    PlannedJoin listing;
    std::vector<InputItem> items;
    for (const std::string& path : inputs) {
        if (isFolderInput(path))
            takeFolder(options, path, listing, items);
        else
            items.push_back({path});
    }
    // Reached only when every input was a folder and none yielded an image; in a batch the join
    // takes group one's name, "001".
    if (items.empty()) {
        listing.output = options.batch() ? expandName(options.output, groupNumber(1, 1)) : options.output;
        listing.failure = "no images in the folders given";
        plan.joins.push_back(std::move(listing));
        return;
    }
    // An empty name makes each group's output its number alone.
    addGroups(options, std::move(items), "", std::move(listing), plan);
}

// The name "{}" stands for with --each; "" when the folder has none.
std::string folderName(const std::string& path)
{
    std::string name = lastName(path);
    // A path such as "." or "raws/.." has no usable last part, so the name is taken from its
    // resolved absolute path instead.
    if (name.empty() || name == "." || name == "..") {
        char resolved[PATH_MAX];
        // When realpath fails the name is "", which planEach rejects as a usage error.
        name = realpath(path.c_str(), resolved) ? lastName(resolved) : "";
    }
    return name;
}

void planEach(const Options& options, const std::vector<std::string>& inputs, JoinPlan& plan)
{
    std::vector<std::string> names;
    std::map<std::string, std::string> seen; // name -> the folder that has it
    for (const std::string& path : inputs) {
        // Every input is checked before any folder is listed, so a usage error leaves the plan
        // with no joins.
        if (!isFolderInput(path)) {
            plan.status = 2;
            plan.error = "option '--each' makes a join of every folder given, and '" + path + "' is not a folder";
            return;
        }
        names.push_back(folderName(path));
        if (names.back().empty()) {
            plan.status = 2;
            plan.error = "folder '" + path + "' has no name to put in place of '{}'";
            return;
        }
        // emplace keeps an existing name's folder, so `at` points at the first folder that used
        // it.
        const auto [at, fresh] = seen.emplace(names.back(), path);
        if (!fresh) {
            plan.status = 2;
            plan.error = "two folders are named '" + names.back() + "' ('" + at->second + "' and '" + path +
                         "'): their joins would have the same output";
            return;
        }
    }
    for (std::size_t f = 0; f < inputs.size(); ++f) {
        PlannedJoin listing;
        std::vector<InputItem> items;
        takeFolder(options, inputs[f], listing, items);
        // No items means takeFolder ended with the folder's own entry, an error or no images; it
        // becomes the join's failure and is popped so it is not also reported as an unreadable
        // input.
        if (items.empty()) {
            listing.output = expandName(options.output, names[f]);
            const Reason& why = listing.unreadable.back().why;
            listing.failure = why.kind == ReasonKind::NoImagesInFolder ? "no images in '" + inputs[f] + "'"
                                                                       : inputs[f] + ": " + englishText(why);
            listing.unreadable.pop_back();
            plan.joins.push_back(std::move(listing));
            continue;
        }
        addGroups(options, std::move(items), names[f], std::move(listing), plan);
    }
}

} // namespace

JoinPlan planJoins(const Options& options)
{
    JoinPlan plan;
    std::vector<std::string> inputs;
    // An unreadable list and an empty input list give status 1; only planEach's checks give status
    // 2.
    if (!readInputs(options, inputs, plan.error)) {
        plan.status = 1;
        return plan;
    }
    if (inputs.empty()) {
        plan.status = 1;
        plan.error = "nothing written: the lists name no input";
        return plan;
    }
    if (options.each)
        planEach(options, inputs, plan);
    else
        planOne(options, inputs, plan);
    return plan;
}

} // namespace quorvel::cli
