// The join's wiring: headers from the entry source, a plan, each entry's rows
// along its route to a writer and on to the sink, and what failed, if any.
#include "join/join.h"

#include "join/base/failure.h"
#include "join/carry/carry_choice.h"
#include "join/input/entry_source.h"
#include "join/plan/plan.h"
#include "join/sinks/across_writer.h"
#include "join/sinks/file_sink.h"
#include "join/sinks/page_sink.h"
#include "join/sinks/progress_sink.h"
#include "join/sinks/stack_writer.h"
#include "join/stages/overlap_stage.h"
#include "join/stages/route.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

namespace quorvel {

namespace {

// Where the rows end up: one PNG file or pages, with the caller told of each
// batch of rows when it asks to be.
std::unique_ptr<RowSink> makeSink(const std::string& output, const JoinOptions& options)
{
    std::unique_ptr<RowSink> sink;
    if (options.pageRows > 0 && !options.layout.across && options.outputFd < 0)
        sink = std::make_unique<PageSink>(output, PageOptions{options.pageRows, options.cutExact, options.cutTolerance},
                                          options.threads);
    else
        sink = std::make_unique<FileSink>(output, options.outputFd, options.threads);
    if (!options.rowsWritten)
        return sink;
    return std::make_unique<ProgressSink>(std::move(sink), options.rowsWritten);
}

class Joiner {
public:
    Joiner(const std::vector<std::string>& inputs, const std::string& output, const JoinOptions& options,
           JoinResult& result)
        : m_inputs(inputs), m_options(options), m_result(result), m_sink(makeSink(output, options)),
          m_source(inputs, options.threads, result.entries, m_failure)
    {
    }

    void run()
    {
        m_result.entries.resize(m_inputs.size());
        for (std::size_t i = 0; i < m_inputs.size(); ++i)
            m_result.entries[i].path = m_inputs[i];
        if (const Reason error = m_sink->check())
            return refuseOutput(error);

        // Headers first: cheap, and they fix the output format when entry 0 reads.
        FormatChooser chooser(m_options.format);
        const std::optional<Format> first = m_source.readHeaders([&chooser](const Format& f) { chooser.add(f); });
        if (m_failure)
            return fail();
        const std::vector<EntryHeader>& headers = m_source.headers();
        m_rule = outputRule(headers, m_layout, chosenFormat(chooser, m_options.format, m_options.raw));
        const std::optional<PngHeader> expected = expectedOutput(headers, m_rule.width);
        if (!expected) {
            m_result.status = JoinStatus::NoUsableEntry;
            setReason(m_result, ReasonKind::NoReadableInput);
            for (std::size_t i = 0; i < m_inputs.size(); ++i)
                done(i);
            return;
        }
        m_headerEntry = first;
        if (first) {
            m_format = stackedOutput(*first, m_rule);
            m_result.header = *m_format;
        }

        if (const Reason error = m_sink->open())
            return refuseOutput(error);
        if (m_layout.across)
            return across();
        stack(m_format ? PngHeader(*m_format) : *expected);
    }

private:
    void stack(const PngHeader& expected)
    {
        if (!m_options.recompress && !m_options.overlap && m_sink->carries())
            m_source.carryWhere(carryFilter(m_format, m_rule.scaleSide), m_sink->carriesRows());
        m_source.scaleTo(m_rule.scaleSide);
        m_source.startDecoding(decodedFor(expected, m_source.headers(), m_layout));
        if (m_format)
            m_source.setOutput(decodedFor(*m_format, m_source.headers(), m_layout));
        for (std::size_t i = 0; i < m_inputs.size(); ++i) {
            if (m_source.headers()[i].ok)
                handle(i);
            if (m_failure) {
                m_source.stop();
                return stopAfter(i);
            }
            done(i);
        }
        m_source.stop();
        if (m_stitching && (!m_stitching->finish(*m_writer, m_result.entries) || !m_writer->flush()))
            return fail(writeFailure(m_writer->error()));
        m_rows = m_writer ? m_writer->rows() : 0;
        if (m_rows == 0) {
            m_result.status = JoinStatus::NoUsableEntry;
            setReason(m_result, ReasonKind::NoDecodableInput);
            return;
        }
        finishOutput();
    }

    // Runs on the joining thread, in entry order.
    void handle(std::size_t i)
    {
        std::optional<DecodedEntry> decoded = m_source.take(i);
        if (!decoded)
            return;
        // Past the row limit the entry was still decoded, to tell a whole
        // image (the join fails) from a damaged one (left out).
        const uint64_t above = m_rows + (m_stitching ? m_stitching->rowsHeld() : 0);
        const uint32_t gap = above > 0 ? m_layout.gap : 0;
        const std::optional<PngHeader> showing = shown(decoded->format);
        if (!showing || above + gap + showing->height > m_sink->maxRows()) {
            setReason(m_result.entries[i], showing ? ReasonKind::PastRowLimit : ReasonKind::TooTallScaled);
            m_failure = Failure{JoinStatus::TooManyRows,
                                showing ? ReasonKind::TooManyRows : ReasonKind::TooManyRowsScaled};
            return;
        }
        if (!m_format) {
            m_format = stackedOutput(decoded->format, m_rule);
            m_result.header = *m_format;
            m_source.setOutput(decodedFor(*m_format, m_source.headers(), m_layout));
        }
        placeBelow(i, std::move(*decoded));
    }

    // Hands an entry's rows to the writer, each converted to the output's
    // format only now, so that no entry is ever held at the output's size.
    void placeBelow(std::size_t i, DecodedEntry decoded)
    {
        std::optional<EntryRows> rows = m_source.rowsOf(i, std::move(decoded));
        if (!rows)
            return;
        if (!m_writer) {
            m_sink->start(*m_format);
            m_writer.emplace(*m_sink, *m_format, m_layout);
            if (m_options.overlap)
                m_stitching.emplace(*m_format, m_layout, m_writer->background());
        }
        // Stitching, the stage gives the gaps: only it knows where they stand.
        const Placement place =
            placeDown(*m_format, *shown(rows->format()), m_layout, m_rows > 0 && !m_stitching);
        Route route(*m_writer, *rows, routeParts(place, m_source.headers()[i].kind));
        const uint64_t before = m_writer->rows();
        if (!m_writer->gap(place.gap))
            return writeFailed();
        const bool carried =
            !m_stitching && !route.scales() && carryOver(*m_writer, *rows, *m_format, place, m_result, i);
        if (carried && m_writer->error())
            return writeFailed();
        if (!carried && !route.handOver(*rows))
            for (uint32_t y = 0; y < route.rows(); ++y) {
                const uint8_t* from = route.next(*rows);
                if (!from)
                    return m_source.changed(i);
                if (!route.take(from))
                    return writeFailed();
            }
        if (!route.end() || !m_writer->flush())
            return writeFailed();
        EntryResult& entry = m_result.entries[i];
        entry.placed = true;
        entry.converted = route.converts();
        noteScaled(entry, rows->format());
        if (m_stitching)
            m_stitching->record(i, m_result.entries);
        else
            entry.rows = uint32_t(m_writer->rows() - before - place.gap);
        m_rows = m_writer->rows();
    }

    // Scaling (plan.cpp): an entry at the side already goes through untouched.
    std::optional<PngHeader> shown(const PngHeader& entry) const
    {
        return shownHeader(entry, m_rule.scaleSide, m_layout.across);
    }
    RouteParts routeParts(const Placement& place, InputFormat kind)
    {
        RouteParts parts{*m_format, place};
        parts.scaleSide = m_rule.scaleSide;
        parts.across = m_layout.across;
        parts.raw = m_options.raw;
        parts.kind = kind;
        if (!m_layout.across)
            parts.background = &m_writer->background();
        if (m_stitching)
            parts.stitch = &m_stitching->stage();
        return parts;
    }
    void noteScaled(EntryResult& entry, const PngHeader& from) const
    {
        entry.scaled = isScaled(from, m_rule.scaleSide, m_layout.across);
        if (entry.scaled) {
            entry.scaledWidth = shown(from)->width;
            entry.scaledHeight = shown(from)->height;
        }
    }

    void writeFailed() { m_failure = writeFailure(m_writer->error()); }

    // Left to right. Every entry is decoded once first, to know which are
    // placed and so the width, keeping no rows; then the rows go out side by
    // side, each entry read again row by row. An interlaced entry, or one past
    // the open-file limit, is held decoded from the first pass instead.
    void across()
    {
        std::vector<Column> columns;
        m_source.startChecks();
        for (std::size_t i = 0; i < m_inputs.size(); ++i) {
            if (std::optional<EntryRows> rows = m_source.checked(i)) {
                if (!m_headerEntry)
                    m_headerEntry = rows->format();
                columns.emplace_back(i, std::move(*rows));
                m_result.entries[i].placed = true;
            }
            if (m_failure) {
                m_source.stop();
                return stopAfter(i);
            }
            done(i);
        }
        m_source.stop();
        if (columns.empty()) {
            m_result.status = JoinStatus::NoUsableEntry;
            setReason(m_result, ReasonKind::NoDecodableInput);
            return;
        }
        if (std::optional<Failure> strict = strictFailure())
            return fail(*strict);
        writeAcross(columns);
    }

    void writeAcross(std::vector<Column>& columns)
    {
        std::vector<PngHeader> placed;
        for (const Column& c : columns)
            if (const std::optional<PngHeader> showing = shown(c.rows.format()))
                placed.push_back(*showing);
        const std::optional<AcrossPlan> plan =
            placed.size() == columns.size() ? planAcross(*m_headerEntry, m_rule, placed, m_layout) : std::nullopt;
        if (!plan)
            return fail({JoinStatus::TooWide, ReasonKind::TooWide});
        m_format = plan->output;
        m_result.header = *m_format;
        for (std::size_t k = 0; k < columns.size(); ++k) {
            Column& c = columns[k];
            c.place = plan->columns[k];
            c.lane = std::make_unique<Column::Lane>();
            c.lane->route.emplace(c.lane->target, c.rows, routeParts(c.place, m_source.headers()[c.index].kind));
            EntryResult& entry = m_result.entries[c.index];
            entry.rows = c.place.rows;
            entry.converted = c.lane->route->converts();
            noteScaled(entry, c.rows.format());
            if (!c.rows.streamed())
                continue;
            const std::string& path = m_inputs[c.index];
            if (const Reason error = m_source.reopen(c.index, c.rows))
                return fail({JoinStatus::ReadFailed,
                             withPath(error.kind == ReasonKind::OutOfMemory ? ReasonKind::OutOfMemoryReading
                                                                            : ReasonKind::InputChanged, path)});
        }
        m_sink->start(*m_format);
        AcrossWriter writer(*m_sink, *m_format, m_layout, m_options.threads);
        const AcrossWriter::Outcome outcome = writer.write(columns, plan->height);
        if (outcome.unreadable)
            return fail({JoinStatus::ReadFailed, withPath(ReasonKind::InputChanged, m_inputs[outcome.unreadable->index])});
        if (outcome.error)
            return fail(writeFailure(outcome.error));
        m_rows = plan->height;
        finishOutput();
    }

    // Strict check, the end of the image, the file put in place.
    void finishOutput()
    {
        if (std::optional<Failure> strict = strictFailure())
            return fail(*strict);
        if (Reason error = m_sink->finish())
            return fail(writeFailure(error));
        m_result.status = JoinStatus::Written;
        setReason(m_result, {});
        m_result.rowsWritten = m_rows;
        m_result.bytesWritten = m_sink->bytesWritten();
        m_result.header = *m_format;
        m_result.header.height = uint32_t(m_rows);
        m_sink->report(m_result);
    }

    std::optional<Failure> strictFailure() const
    {
        if (!m_options.strict)
            return std::nullopt;
        const auto leftOut = std::count_if(m_result.entries.begin(), m_result.entries.end(),
                                           [](const EntryResult& e) { return !e.placed; });
        if (leftOut == 0)
            return std::nullopt;
        return Failure{JoinStatus::EntriesLeftOut, withNumber(ReasonKind::EntriesLeftOut, static_cast<unsigned long>(leftOut))};
    }

    // Entry i is placed or left out: the callers hear of it.
    void done(std::size_t i)
    {
        if (m_options.entryDone)
            m_options.entryDone(i, m_result.entries[i]);
        if (m_options.progress)
            m_options.progress(i + 1, m_inputs.size());
    }
    // The join stopped at entry i: the ones after it were never read.
    void stopAfter(std::size_t i)
    {
        for (std::size_t k = i + 1; k < m_inputs.size(); ++k)
            setReason(m_result.entries[k], ReasonKind::NotReadStopped);
        fail();
    }
    void refuseOutput(Reason error)
    {
        for (EntryResult& entry : m_result.entries)
            setReason(entry, ReasonKind::NotReadNoOutput);
        fail({JoinStatus::WriteFailed, std::move(error)});
    }
    void fail(Failure f)
    {
        m_failure = std::move(f);
        fail();
    }
    void fail()
    {
        m_result.status = m_failure->status;
        setReason(m_result, m_failure->why);
        m_result.rowsWritten = 0;
        m_result.bytesWritten = 0;
    }

    const std::vector<std::string>& m_inputs;
    const JoinOptions& m_options;
    JoinResult& m_result;
    const Layout& m_layout = m_options.layout;
    std::optional<Failure> m_failure;
    // The sink goes last: its file is removed once nothing writes to it.
    std::unique_ptr<RowSink> m_sink;
    EntrySource m_source;
    OutputRule m_rule;
    std::optional<Format> m_headerEntry; // the entry that sets the output's format, as it is
    std::optional<Format> m_format;      // the planner's, once the header entry is known
    std::optional<StackWriter> m_writer;
    std::optional<Stitching> m_stitching; // with overlap: what every entry's chain ends with
    uint64_t m_rows = 0; // placed
};

} // namespace

JoinResult joinPngs(const std::vector<std::string>& inputs, const std::string& output, const JoinOptions& options)
{
    JoinResult result;
    if (inputs.empty()) {
        result.status = JoinStatus::NoInput;
        setReason(result, ReasonKind::NoInputFiles);
        return result;
    }
    if (output.empty()) {
        result.status = JoinStatus::NoInput;
        setReason(result, ReasonKind::NoOutputPath);
        return result;
    }
    try {
        Joiner joiner(inputs, output, options, result);
        joiner.run();
    } catch (const std::bad_alloc&) {
        // The joiner's destructor has removed the temporary file by now.
        result.status = JoinStatus::ReadFailed;
        setReason(result, ReasonKind::OutOfMemoryJoining);
        result.rowsWritten = 0;
        result.bytesWritten = 0;
        // The first entry not yet judged is the one memory ran out on.
        bool first = true;
        for (EntryResult& entry : result.entries)
            if (!entry.placed && !entry.why) {
                setReason(entry, first ? ReasonKind::OutOfMemory : ReasonKind::NotReadStopped);
                first = false;
            }
    }
    return result;
}

} // namespace quorvel
