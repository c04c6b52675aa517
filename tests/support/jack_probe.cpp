// A JACK client for the end-to-end scripts, speaking to the application as other programs do.
//
//   quillotron_jack_probe notes <client> <period offsets...>
//       Sends note-ons into <client>:midi_in at the given frame offsets, one note per period pair,
//       records <client>:out_1 and out_2, and prints, per note, where the sound began against where
//       the note was sent, its pitch (both outputs together, on the stretch while the note was
//       held, after its attack; A4 must be within 0.2 % of 440 Hz) and whether it fell silent after
//       the note-off. Note number 69 (A4) is played unless QUILLOTRON_PROBE_NOTE_IS_OFFSET is set:
//       then each note's number is its offset, so that a plug-in that records the events it gets
//       can be checked against them. When the client has a midi_out port, the note-ons that come
//       back on it are placed too. It first prints the server's sample rate and period, against
//       which it measures.
//       The run is judged with the server freewheeling (see Freewheel below): no period is ever
//       dropped, so every note is judged, whatever else the machine is doing, and any note that is
//       not is a failure. QUILLOTRON_PROBE_REALTIME=1 runs it on the server's clock instead, for
//       measuring: then a note around which JACK reported an xrun is shown but not judged, and the
//       run fails on the notes it judged, and when more than one in four were not.
//   quillotron_jack_probe burst <client> <count> [<times>]
//       Sends <count> note-ons and as many note-offs in one period, <times> times (once by default),
//       freewheeling as above. When the client has a midi_out port, also listens to it: every
//       note-on of the last burst must come back in its period, each at the frame its note was sent
//       at. Prints what it sent and what came back; exits 1 when something did not. On the clock
//       (QUILLOTRON_PROBE_REALTIME=1) it also tells how many bursts JACK reported an xrun around;
//       the last one's echo is judged unless it was one of them.
//   quillotron_jack_probe keyboard <name> [<port> [physical]]
//       A silent keyboard: a client <name> with a MIDI output port (<port>, "out" by default),
//       flagged physical when asked, as a USB keyboard is through a bridge, until SIGTERM. Prints
//       "keyboard: <client>" once on the server, then "keyboard connected after <ms> ms" the first
//       time its port is connected (counted from its activation) and "keyboard disconnected" when
//       it is no longer.
//   quillotron_jack_probe hold <client> <note>
//       Strikes <note> once into <client>:midi_in, on channel 1, and never lets it up: returns once
//       the period that carried it is over.
//   quillotron_jack_probe timebase <bpm> <beats per bar> <beat type>
//       Becomes JACK's timebase master with that tempo and metre, starts the transport and keeps it
//       rolling until SIGTERM.
//   quillotron_jack_probe wait-clock <rate> <period>
//       Returns once the server runs its cycles at <rate> Hz and <period> frames, as a client sees
//       them: the frames its process callback is handed, and the rate JACK gives it in that cycle.
//       Prints the clock it saw last; exits 1 on SIGTERM before then.
//   quillotron_jack_probe program <name> <port>...
//       Another program on the server, as a recording program or a DAW is: a client <name> with
//       the given ports ("in_N" and "out_N" are audio inputs and outputs, "midi_in" and "midi_out"
//       MIDI ones), which fills its outputs each period. Prints "program: <client>" once active,
//       then takes commands from its standard input, a line at a time, until SIGTERM or the end
//       of its input. A line holds one command, or several separated by ";", which run one right
//       after the other; after the last it prints "done: <line>", and at the first that fails
//       "failed: <command>: <what JACK answered>". The commands:
//         deactivate, activate       as a DAW stopping and starting its engine
//         deactivate-for <ms>        deactivates, prints "deactivated", activates <ms> later
//         connect <source> <destination>, disconnect <source> <destination>
//         register <port>, unregister <port>
//   quillotron_jack_probe watch <name> [info-shutdown-only]
//       A client <name> that prints, a line each, what JACK tells it: buffer-size and sample-rate
//       callbacks (the value, the thread they run on, and how many cycles had run), the first cycle
//       at a new period or rate, the server's departure (jack_on_shutdown and jack_on_info_shutdown,
//       or the latter only, as the application registers it) and any cycle after it; at SIGTERM,
//       the cycles and xruns counted. For measuring a server.
//   quillotron_jack_probe perform <client> <file> [<recording> <frames>]
//       Plays a performance into <client>:midi_in: each line of <file> is "<period> <offset> <hex
//       bytes>" (periods counted from the first that carries the connection, in order). Prints
//       "sent <frame> <ms> <hex>" for each event as it goes (the server's frame it was sent at, and
//       the system clock's milliseconds), then "perform: <n> sent". Freewheels unless
//       QUILLOTRON_PROBE_REALTIME is set, and goes on freewheeling after the last event, so that
//       what follows in frames (a quiet spell) passes at once, until SIGTERM.
//       With <recording> <frames>, a second client also records <client>:out_1 and out_2 from the
//       period that carries the first events, <frames> of them, and writes them to <recording> as
//       interleaved 32-bit floats, then prints "recorded <frame> <frames> <gaps>": the server's
//       frame of its first sample, and how many periods the recorder missed (left silent).

#include "FrequencyOf.h"

#include <jack/jack.h>
#include <jack/midiport.h>
#include <jack/transport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

namespace
{
std::atomic<bool> quitRequested { false };

// Already connected counts: the application may have restored a connection it remembers.
bool connectPorts (jack_client_t* client, const char* source, const char* destination)
{
    const auto result = jack_connect (client, source, destination);
    return result == 0 || result == EEXIST;
}

jack_client_t* openClient (const char* name)
{
    jack_status_t status {};
    auto* client = jack_client_open (name, JackNoStartServer, &status);

    if (client == nullptr)
        std::fprintf (stderr, "cannot connect to JACK as %s (status 0x%x)\n", name, status);

    return client;
}

// Tells, cycle by cycle, when what a client's ports carry reaches their peers: from the first cycle
// whose graph holds every one of their connections. JACK 2 puts a connection into the graph its
// cycles run a moment after jack_connect returns, together with the order the clients run in, so
// from that cycle on an event sent reaches the application, and its sound the recording, in that
// very cycle. PipeWire's libjack shows a link as soon as it exists, before its buffers carry
// anything (a note struck in the first cycle after it was lost under load): there nothing tells
// when they do, and the link is given eight cycles more. Process thread.
class ConnectionsInGraph
{
public:
    // True from the cycle in which the ports' connections carry; the ports are the client's own
    // or any other, and a null one is not asked for.
    bool carry (std::initializer_list<const jack_port_t*> ports)
    {
        if (cyclesShown < 0)
        {
            for (const auto* port : ports)
                if (port != nullptr && jack_port_connected (port) <= 0)
                    return false;
        }

        if (cyclesShown < margin)
            ++cyclesShown;

        return cyclesShown >= margin;
    }

private:
    static int cyclesForLinks()
    {
        const auto* server = std::getenv ("QUILLOTRON_E2E_SERVER");
        return server != nullptr && std::strcmp (server, "pipewire") == 0 ? 8 : 0;
    }

    const int margin = cyclesForLinks();
    int cyclesShown = -1;
};

// The server's freewheel, held for a judged run. On the clock, a loaded machine makes the server
// drop periods (an xrun) and a judgement then has to set notes aside: it either passes for want of
// evidence or fails for no fault. Freewheeling, the server runs the same graph, in the same order,
// with the same period and rate, but waits for every client instead of a deadline, so no period is
// dropped. Ended when the run ends, and at exit, since a server left freewheeling never waits for
// its clock again.
class Freewheel
{
public:
    // Registers the callback that tells when the server has switched; before jack_activate.
    explicit Freewheel (jack_client_t* c) : client (c)
    {
        jack_set_freewheel_callback (
            client, [] (int starting, void* arg) { static_cast<Freewheel*> (arg)->running = starting != 0; }, this);
    }

    ~Freewheel() { stop(); }

    // Asks the server to freewheel and waits until it tells this client it does.
    bool start()
    {
        if (jack_set_freewheel (client, 1) != 0)
        {
            std::fprintf (stderr, "the server refused to freewheel\n");
            return false;
        }

        started = true;

        for (int i = 0; i < 1000 && ! running.load() && ! quitRequested.load(); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));

        if (! running.load())
            std::fprintf (stderr, "the server did not say it freewheels within 10 s\n");

        return running.load();
    }

    void stop()
    {
        if (started)
            jack_set_freewheel (client, 0);

        started = false;
    }

    static bool wanted() { return std::getenv ("QUILLOTRON_PROBE_REALTIME") == nullptr; }

private:
    jack_client_t* client;
    bool started = false;
    std::atomic<bool> running { false };
};

//==============================================================================
// notes
struct Note
{
    jack_nframes_t onFrame = 0, offFrame = 0; // absolute, set by the sender when written
    int offset = 0;
    int number = 69;
    bool onSent = false, offSent = false;
    std::atomic<long> echoFrame { -1 }; // absolute, where its note-on came back on midi_out
};

struct NotesRun
{
    jack_client_t* sender = nullptr;
    jack_client_t* capture = nullptr;
    jack_port_t* midiOut = nullptr;
    jack_port_t* in[2] {};
    jack_port_t* echoIn = nullptr;

    std::vector<Note> notes;
    std::atomic<bool> connected { false };
    ConnectionsInGraph graph;             // the sender's process thread
    std::atomic<bool> carrying { false }; // from the sender's first period
    jack_nframes_t firstPeriod = 0, periodSize = 0;
    bool started = false;
    int firstNotePeriod = 0, periodsPerNote = 0, periodsUntilOff = 0;

    std::vector<float> recorded[2];
    std::vector<int> xrunsAtPeriod; // the disturbances seen by each recorded period, by period
    std::atomic<int> xruns { 0 };   // xruns JACK reported, and periods either client missed
    jack_nframes_t lastSentPeriod = 0, lastRecordedPeriod = 0;
    std::atomic<size_t> recordedFrames { 0 };
    jack_nframes_t firstRecordedFrame = 0;
    bool recording = false;
};

int sendProcess (jack_nframes_t numFrames, void* arg)
{
    auto& run = *static_cast<NotesRun*> (arg);
    auto* buffer = jack_port_get_buffer (run.midiOut, numFrames);
    jack_midi_clear_buffer (buffer);

    const auto now = jack_last_frame_time (run.sender);

    // Notes sent before the connections carry would go nowhere, and sound recorded before would be
    // silence that no note could have made.
    if (! run.connected.load())
        return 0;

    if (! run.started)
    {
        if (! run.graph.carry ({ run.midiOut, run.in[0], run.in[1], run.echoIn }))
            return 0;

        run.carrying = true;
        run.started = true;
        run.firstPeriod = now;
        run.periodSize = numFrames;
    }

    else if (now != run.lastSentPeriod + numFrames)
    {
        ++run.xruns;
    }

    run.lastSentPeriod = now;
    const auto period = static_cast<int> ((now - run.firstPeriod) / run.periodSize);

    // A period this client missed sends its events in the next one; the frames they were sent at
    // are what counts.
    for (size_t i = 0; i < run.notes.size(); ++i)
    {
        auto& note = run.notes[i];
        const auto onPeriod = run.firstNotePeriod + static_cast<int> (i) * run.periodsPerNote;

        if (period >= onPeriod && ! note.onSent)
        {
            const unsigned char on[] = { 0x90, static_cast<unsigned char> (note.number), 100 };
            jack_midi_event_write (buffer, static_cast<jack_nframes_t> (note.offset), on, 3);
            note.onFrame = now + static_cast<jack_nframes_t> (note.offset);
            note.onSent = true;
        }

        if (period >= onPeriod + run.periodsUntilOff && ! note.offSent)
        {
            const unsigned char off[] = { 0x80, static_cast<unsigned char> (note.number), 0 };
            jack_midi_event_write (buffer, static_cast<jack_nframes_t> (note.offset), off, 3);
            note.offFrame = now + static_cast<jack_nframes_t> (note.offset);
            note.offSent = true;
        }
    }

    return 0;
}

int captureProcess (jack_nframes_t numFrames, void* arg)
{
    auto& run = *static_cast<NotesRun*> (arg);
    const auto now = jack_last_frame_time (run.capture);

    // From the sender's first period: a freewheeling server fills the recording in no time.
    if (! run.carrying.load())
        return 0;

    if (! run.recording)
    {
        run.recording = true;
        run.firstRecordedFrame = now;
    }
    else if (now != run.lastRecordedPeriod + numFrames)
    {
        ++run.xruns;
    }

    run.lastRecordedPeriod = now;

    if (run.echoIn != nullptr)
    {
        auto* echoes = jack_port_get_buffer (run.echoIn, numFrames);

        for (std::uint32_t i = 0; i < jack_midi_get_event_count (echoes); ++i)
        {
            jack_midi_event_t event;

            if (jack_midi_event_get (&event, echoes, i) != 0 || event.size < 3 || (event.buffer[0] & 0xf0) != 0x90)
                continue;

            for (auto& note : run.notes)
                if (note.number == event.buffer[1] && note.echoFrame.load() < 0)
                    note.echoFrame = static_cast<long> (now + event.time);
        }
    }

    // Placed by the period's own frame time, so that a period JACK skipped leaves a gap.
    const auto at = static_cast<size_t> (now - run.firstRecordedFrame);

    if (at + numFrames > run.recorded[0].size())
    {
        run.recordedFrames.store (run.recorded[0].size());
        return 0;
    }

    for (int c = 0; c < 2; ++c)
        std::memcpy (run.recorded[c].data() + at, jack_port_get_buffer (run.in[c], numFrames), numFrames * sizeof (float));

    // Sized by the period the server told of before the first cycle; PipeWire may run a smaller one.
    if (at / numFrames < run.xrunsAtPeriod.size())
        run.xrunsAtPeriod[at / numFrames] = run.xruns.load();

    run.recordedFrames.store (at + numFrames);
    return 0;
}

int runNotes (const char* target, const std::vector<int>& offsets)
{
    NotesRun run;
    run.sender = openClient ("probe_send");
    run.capture = openClient ("probe_capture");

    if (run.sender == nullptr || run.capture == nullptr)
        return 1;

    const auto sampleRate = static_cast<double> (jack_get_sample_rate (run.sender));
    const auto periodSize = jack_get_buffer_size (run.sender);
    const auto noteIsOffset = std::getenv ("QUILLOTRON_PROBE_NOTE_IS_OFFSET") != nullptr;
    std::printf ("server: %.0f Hz, a period of %u\n", sampleRate, periodSize);

    // Whole periods, at least one, for a time: the same times at any period from 16 to 8,192 frames.
    const auto periodsFor = [&] (double seconds) { return std::max (1, static_cast<int> (std::ceil (seconds * sampleRate / periodSize))); };

    // The recording and the notes begin in the first period whose graph carries the connections;
    // the first note comes two periods later, so that the period before its own is recorded (a
    // note is judged by the silence there).
    run.firstNotePeriod = 2;

    // Each note: held 0.25 s, then 1.25 s for the release to die away, and the tail judged over the
    // two periods after that.
    run.periodsUntilOff = periodsFor (0.25);
    run.periodsPerNote = run.periodsUntilOff + periodsFor (1.25) + 4;

    run.notes = std::vector<Note> (offsets.size());

    for (size_t i = 0; i < offsets.size(); ++i)
    {
        run.notes[i].offset = offsets[i];
        run.notes[i].number = noteIsOffset ? offsets[i] : 69;
    }

    const auto totalFrames = static_cast<size_t> ((run.firstNotePeriod + 2 + run.periodsPerNote * static_cast<int> (offsets.size())) * static_cast<int> (periodSize));
    run.recorded[0].assign (totalFrames, 0.0f);
    run.recorded[1].assign (totalFrames, 0.0f);
    run.xrunsAtPeriod.assign (totalFrames / periodSize + 1, -1);

    run.midiOut = jack_port_register (run.sender, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    run.in[0] = jack_port_register (run.capture, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    run.in[1] = jack_port_register (run.capture, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);

    const auto targetMidiOut = std::string (target) + ":midi_out";

    if (jack_port_by_name (run.capture, targetMidiOut.c_str()) != nullptr)
        run.echoIn = jack_port_register (run.capture, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    jack_set_process_callback (run.sender, sendProcess, &run);
    jack_set_process_callback (run.capture, captureProcess, &run);

    // Freewheeling, a report of an xrun can only be a late one from before; a period either client
    // missed still counts, and fails the run.
    const auto freewheeling = Freewheel::wanted();
    Freewheel freewheel (run.sender);

    if (! freewheeling)
        jack_set_xrun_callback (
            run.capture, [] (void* arg) { ++static_cast<NotesRun*> (arg)->xruns; return 0; }, &run);

    if (jack_activate (run.capture) != 0 || jack_activate (run.sender) != 0)
        return 1;

    const std::string t (target);
    const auto ok = connectPorts (run.sender, jack_port_name (run.midiOut), (t + ":midi_in").c_str())
                    && connectPorts (run.capture, (t + ":out_1").c_str(), jack_port_name (run.in[0]))
                    && connectPorts (run.capture, (t + ":out_2").c_str(), jack_port_name (run.in[1]))
                    && (run.echoIn == nullptr || connectPorts (run.capture, targetMidiOut.c_str(), jack_port_name (run.echoIn)));

    if (! ok)
    {
        std::fprintf (stderr, "cannot connect to %s's ports\n", target);
        return 1;
    }

    if (freewheeling && ! freewheel.start())
        return 1;

    run.connected = true;

    while (run.recordedFrames.load() < totalFrames && ! quitRequested.load())
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

    // Closed before the judging, which a sanitizer makes take seconds: a client deactivated and
    // left open that long looks to the application like its connections undone by hand.
    freewheel.stop();
    jack_client_close (run.sender);
    jack_client_close (run.capture);
    std::printf ("judged %s\n", freewheeling ? "freewheeling: every note" : "on the server's clock: notes around an xrun set aside");

    const auto frames = run.recordedFrames.load();
    auto failures = 0, unjudged = 0;

    for (const auto& note : run.notes)
    {
        if (! note.onSent || note.onFrame < run.firstRecordedFrame)
        {
            std::printf ("note at offset %d: not sent while recording\n", note.offset);
            ++failures;
            continue;
        }

        const auto onIndex = static_cast<size_t> (note.onFrame - run.firstRecordedFrame);
        const auto offIndex = static_cast<size_t> (note.offFrame - run.firstRecordedFrame);
        const auto periodStart = onIndex - static_cast<size_t> (note.offset);

        // The sound must begin in the note's own period: nothing before it in that period.
        long onset = -1;

        for (size_t i = periodStart; i < frames && i < offIndex; ++i)
        {
            if (run.recorded[0][i] != 0.0f || run.recorded[1][i] != 0.0f)
            {
                onset = static_cast<long> (i) - static_cast<long> (onIndex);
                break;
            }
        }

        // The periods around its note-on and its note-off, and the stretch its pitch is measured
        // on, recorded and undisturbed: JACK tells of an xrun on another thread, a few periods after it.
        const auto period = onIndex / periodSize;
        const auto offPeriod = offIndex / periodSize;
        const auto quiet = [&run] (size_t p) {
            constexpr size_t periodsAfter = 4;
            const auto last = p + periodsAfter;

            if (p == 0 || last >= run.xrunsAtPeriod.size() || run.xrunsAtPeriod[p - 1] < 0)
                return false;

            for (auto q = p; q <= last; ++q)
                if (run.xrunsAtPeriod[q] != run.xrunsAtPeriod[p - 1])
                    return false;

            return true;
        };

        // The pitch of both outputs together (the instrument sends more of its upper oscillator to
        // the left and more of the lower to the right, a few cents either side of the note), on the
        // longest stretch of quiet periods while the note is held, after its attack. A cycle the
        // server skipped runs no client: the tone resumes a period late, after a period of silence,
        // and a measure across that would be off by up to a percent. Fifty milliseconds measure a
        // steady sine to within 0.12 %.
        const auto attackEnd = onIndex + static_cast<size_t> (0.05 * sampleRate);
        size_t steadyStart = 0, steadyLength = 0;

        for (auto p = attackEnd / periodSize; p <= offPeriod && (p + 1) * periodSize <= frames;)
        {
            auto end = p;

            while (end <= offPeriod && (end + 1) * periodSize <= frames && quiet (end))
                ++end;

            const auto from = std::max (p * periodSize, attackEnd);
            const auto to = std::min (end * periodSize, offIndex);

            if (to > from && to - from > steadyLength)
            {
                steadyStart = from;
                steadyLength = to - from;
            }

            p = end + 1;
        }

        const auto measurable = steadyLength >= static_cast<size_t> (0.05 * sampleRate);
        auto frequency = 0.0;

        if (measurable)
        {
            std::vector<float> both (steadyLength);

            for (size_t i = 0; i < steadyLength; ++i)
                both[i] = run.recorded[0][steadyStart + i] + run.recorded[1][steadyStart + i];

            frequency = quillotron::test::frequencyOf (both.data(), steadyLength, sampleRate);
        }

        const auto tailStart = onIndex + static_cast<size_t> ((run.periodsPerNote - 4) * static_cast<int> (periodSize)) - static_cast<size_t> (note.offset);
        float tailPeak = 0.0f;

        for (size_t i = tailStart; i < tailStart + 2 * periodSize && i < frames; ++i)
            tailPeak = std::max ({ tailPeak, std::abs (run.recorded[0][i]), std::abs (run.recorded[1][i]) });

        const auto echo = note.echoFrame.load();
        std::printf ("note %d at offset %d: onset %+ld frames, %.2f Hz, tail peak %.2e",
                     note.number, note.offset, onset, frequency, static_cast<double> (tailPeak));

        if (run.echoIn != nullptr)
            std::printf (", echo %+ld frames", echo < 0 ? -1L : echo - static_cast<long> (note.onFrame));

        // Sound in the frame before the note's period is the note before it, still sounding: the
        // onset cannot be told from it. On the clock that happens when a period the server skipped
        // took that note's note-off with it (the note before is then shown with an xrun around it).
        const auto carriedOver = periodStart > 0 && periodStart - 1 < frames
                                 && (run.recorded[0][periodStart - 1] != 0.0f || run.recorded[1][periodStart - 1] != 0.0f);
        const auto disturbed = ! quiet (period) || (! noteIsOffset && ! quiet (offPeriod));
        const auto unmeasured = ! noteIsOffset && ! measurable;

        if (disturbed || unmeasured || carriedOver)
        {
            const auto* what = disturbed     ? "an xrun around it"
                               : carriedOver ? "the note before it still sounding as its period began"
                                             : "xruns all through it, no stretch to measure its pitch on";

            // Freewheeling, nothing may disturb a note: one that was is a fault of the run itself.
            if (freewheeling)
            {
                std::printf (" (%s while freewheeling: FAILED)\n", what);
                ++failures;
            }
            else
            {
                std::printf (" (%s: not judged)\n", what);
                ++unjudged;
            }

            continue;
        }

        std::printf ("\n");

        // At the very frame it was sent: a host that hands the instrument the event at another
        // frame (the period's first, or the next period's) is off by that much.
        const auto atItsFrame = onset == 0;
        const auto echoed = run.echoIn == nullptr || echo == static_cast<long> (note.onFrame);
        // A4 within 0.2 % (3.5 cents): a sample rate the instrument was not told of puts it a whole
        // interval out.
        const auto sounded = noteIsOffset || (std::abs (frequency - 440.0) <= 0.88 && tailPeak <= 1.0e-4f);

        if (! (atItsFrame && echoed && sounded))
            ++failures;
    }

    // On the clock, a note set aside is a note the run did not judge: one in four may be, and more
    // fail the run, so that a run with its notes mostly disturbed cannot pass on the few it judged.
    // A sanitized application (QUILLOTRON_E2E_TIME_SCALE above 1) runs three times as slow and
    // misses many periods of 16 frames; its runs are there for what the sanitizers find, the plain
    // runs judge the timing: all but one note may be set aside there.
    const auto* timeScale = std::getenv ("QUILLOTRON_E2E_TIME_SCALE");
    const auto sanitized = timeScale != nullptr && std::atoi (timeScale) > 1;
    const auto numNotes = static_cast<int> (run.notes.size());
    const auto mayBeSetAside = sanitized ? numNotes - 1 : numNotes / 4;
    std::printf ("notes: %d failed, %d not judged", failures, unjudged);

    if (unjudged > mayBeSetAside)
        std::printf (": FAILED, at most %d of %zu may be set aside\n", mayBeSetAside, run.notes.size());
    else
        std::printf ("\n");

    return failures == 0 && unjudged <= mayBeSetAside ? 0 : 1;
}

//==============================================================================
// burst
struct BurstRun
{
    jack_client_t* listener = nullptr;
    jack_port_t* midiOut = nullptr;
    jack_port_t* midiIn = nullptr;
    int count = 0, times = 1;
    std::atomic<int> periodsSeen { 0 }; // from the first that carries the connections
    std::atomic<bool> connected { false };
    ConnectionsInGraph graph; // the burst's process thread
    std::atomic<int> bursts { 0 };
    std::atomic<int> written { -1 };
    std::atomic<int> echoed { 0 }, misplaced { 0 }; // of the last burst
    // On the server's clock: the xruns JACK told of, and for each burst those told of when it was
    // sent and four periods later (JACK tells of one on another thread, a few periods after it).
    std::atomic<int> xruns { 0 };
    std::vector<int> xrunsAtBurst, xrunsAfterBurst;
};

// Periods between bursts (0.4 s at 64 frames and 48 kHz): time for an application slowed down by a
// sanitizer to have caught up, since JACK does not run a client for a period it is still late for,
// and that period's events never reach it.
constexpr int burstSpacing = 300;

// The frame the burst's i-th note is sent at.
jack_nframes_t burstFrame (int i, int count, jack_nframes_t numFrames)
{
    return static_cast<jack_nframes_t> (static_cast<unsigned> (i) * numFrames / static_cast<unsigned> (count));
}

int listenProcess (jack_nframes_t numFrames, void* arg)
{
    auto& run = *static_cast<BurstRun*> (arg);
    auto* buffer = jack_port_get_buffer (run.midiIn, numFrames);
    const auto n = jack_midi_get_event_count (buffer);

    for (std::uint32_t i = 0; i < n; ++i)
    {
        jack_midi_event_t event;

        if (jack_midi_event_get (&event, buffer, i) != 0 || event.size != 3 || (event.buffer[0] & 0xf0) != 0x90)
            continue;

        // The note number tells which of the burst's notes came back; several share each number.
        auto placed = false;
        for (int k = event.buffer[1]; k < run.count && ! placed; k += 128)
            placed = burstFrame (k, run.count, numFrames) == event.time;

        // Counted for the burst sent in this very period, which the listener runs after.
        if (run.bursts.load() == run.times)
        {
            ++run.echoed;
            if (! placed)
                ++run.misplaced;
        }
    }

    return 0;
}

int burstProcess (jack_nframes_t numFrames, void* arg)
{
    auto& run = *static_cast<BurstRun*> (arg);
    auto* buffer = jack_port_get_buffer (run.midiOut, numFrames);
    jack_midi_clear_buffer (buffer);

    // From the period whose graph carries the connections (the listener's too), so that the events
    // meet a connected port and their echo the listener.
    if (! run.connected.load() || ! run.graph.carry ({ run.midiOut, run.midiIn }))
        return 0;

    ++run.periodsSeen;

    if (const auto sent = run.bursts.load(); sent > 0 && run.periodsSeen == 1 + burstSpacing * (sent - 1) + 4)
        run.xrunsAfterBurst[static_cast<size_t> (sent - 1)] = run.xruns.load();

    if (run.bursts.load() == run.times || run.periodsSeen != 1 + burstSpacing * run.bursts.load())
        return 0;

    run.xrunsAtBurst[static_cast<size_t> (run.bursts.load())] = run.xruns.load();

    // Only the last burst's echo is counted: reset before the listener can see it.
    if (run.bursts.load() + 1 == run.times)
        run.echoed = run.misplaced = 0;

    int written = 0;

    for (int i = 0; i < run.count; ++i)
    {
        const auto frame = burstFrame (i, run.count, numFrames);
        const unsigned char on[] = { 0x90, static_cast<unsigned char> (i % 128), 100 };
        const unsigned char off[] = { 0x80, static_cast<unsigned char> (i % 128), 0 };
        written += jack_midi_event_write (buffer, frame, on, 3) == 0 ? 1 : 0;
        written += jack_midi_event_write (buffer, frame, off, 3) == 0 ? 1 : 0;
    }

    run.bursts.store (run.bursts.load() + 1);

    if (run.bursts.load() == run.times)
        run.written.store (written);

    return 0;
}

int runBurst (const char* target, int count, int times)
{
    auto* client = openClient ("probe_burst");

    if (client == nullptr)
        return 1;

    BurstRun run;
    run.count = count;
    run.times = std::max (1, times);
    run.xrunsAtBurst.assign (static_cast<size_t> (run.times), 0);
    run.xrunsAfterBurst.assign (static_cast<size_t> (run.times), -1);
    run.midiOut = jack_port_register (client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback (client, burstProcess, &run);

    // A client of its own listens, so that the echo comes back in the same period.
    const auto targetOut = std::string (target) + ":midi_out";
    const auto listen = jack_port_by_name (client, targetOut.c_str()) != nullptr;

    if (listen)
    {
        run.listener = openClient ("probe_listen");
        run.midiIn = jack_port_register (run.listener, "midi_in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        jack_set_process_callback (run.listener, listenProcess, &run);

        if (jack_activate (run.listener) != 0 || ! connectPorts (run.listener, targetOut.c_str(), jack_port_name (run.midiIn)))
            return 1;
    }

    // Registered before activation, so that it hears the server switch.
    const auto freewheeling = Freewheel::wanted();
    Freewheel freewheel (client);

    if (! freewheeling)
        jack_set_xrun_callback (
            client, [] (void* arg) { ++static_cast<BurstRun*> (arg)->xruns; return 0; }, &run);

    if (jack_activate (client) != 0 || ! connectPorts (client, jack_port_name (run.midiOut), (std::string (target) + ":midi_in").c_str()))
        return 1;

    if (freewheeling && ! freewheel.start())
        return 1;

    run.connected = true;

    // Five periods after the last burst's: the listener runs after the application in each, so it
    // has heard all that came back in the burst's own, and JACK has told of an xrun around it.
    const auto lastBurstPeriod = 1 + burstSpacing * (run.times - 1);

    while (run.periodsSeen.load() < lastBurstPeriod + 5 && ! quitRequested.load())
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    freewheel.stop();
    const auto sent = run.written.load() == 2 * count;
    std::printf ("burst: %d events written in one period (of %d), %d times%s\n", run.written.load(), 2 * count, run.times,
                 freewheeling ? ", freewheeling" : "");

    // On the clock, a burst with an xrun around it may have been lost whole: said, and the last
    // one's echo is then not judged. Freewheeling, none can be.
    auto disturbed = 0;

    for (size_t k = 0; k < run.xrunsAtBurst.size(); ++k)
        disturbed += run.xrunsAfterBurst[k] != run.xrunsAtBurst[k] ? 1 : 0;

    const auto lastDisturbed = run.xrunsAfterBurst.back() != run.xrunsAtBurst.back();

    if (! freewheeling)
        std::printf ("burst: %d of %d with an xrun around it\n", disturbed, run.times);

    auto echoedWhole = true;

    if (listen)
    {
        echoedWhole = run.echoed.load() == count && run.misplaced.load() == 0;
        std::printf ("burst: %d note-ons of the last (of %d) came back in its period, %d off their frames\n", run.echoed.load(), count,
                     run.misplaced.load());
        jack_client_close (run.listener);
    }

    jack_client_close (client);

    return sent && (echoedWhole || (! freewheeling && lastDisturbed)) ? 0 : 1;
}

//==============================================================================
// keyboard
int keyboardProcess (jack_nframes_t numFrames, void* port)
{
    jack_midi_clear_buffer (jack_port_get_buffer (static_cast<jack_port_t*> (port), numFrames));
    return 0;
}

int runKeyboard (const char* name, const char* portName, bool physical)
{
    auto* client = openClient (name);

    if (client == nullptr)
        return 1;

    auto* port = jack_port_register (client, portName, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput | (physical ? JackPortIsPhysical : 0), 0);

    if (port == nullptr)
        return 1;

    // A bridge fills its ports each period, as every program does.
    jack_set_process_callback (client, keyboardProcess, port);

    if (jack_activate (client) != 0)
        return 1;

    const auto activated = std::chrono::steady_clock::now();
    std::printf ("keyboard: %s\n", jack_get_client_name (client));
    std::fflush (stdout);

    auto wasConnected = false, everConnected = false;

    while (! quitRequested.load())
    {
        const auto connected = jack_port_connected (port) > 0;

        if (connected && ! everConnected)
        {
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - activated).count();
            std::printf ("keyboard connected after %lld ms\n", static_cast<long long> (ms));
        }
        else if (wasConnected && ! connected)
        {
            std::printf ("keyboard disconnected\n");
        }

        std::fflush (stdout);
        everConnected = everConnected || connected;
        wasConnected = connected;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    jack_client_close (client);
    return 0;
}

//==============================================================================
// hold
struct HoldRun
{
    jack_port_t* midiOut = nullptr;
    unsigned char note = 0;
    std::atomic<bool> connected { false };
    ConnectionsInGraph graph; // process thread
    std::atomic<int> periodsSinceStruck { -1 };
};

int holdProcess (jack_nframes_t numFrames, void* arg)
{
    auto& run = *static_cast<HoldRun*> (arg);
    auto* buffer = jack_port_get_buffer (run.midiOut, numFrames);
    jack_midi_clear_buffer (buffer);

    // In the first period whose graph carries the connection, so that the note meets a connected
    // port.
    if (! run.connected.load() || ! run.graph.carry ({ run.midiOut }))
        return 0;

    if (run.periodsSinceStruck.load() < 0)
    {
        const unsigned char on[] = { 0x90, run.note, 100 };

        if (jack_midi_event_write (buffer, 0, on, 3) != 0)
            return 0;
    }

    ++run.periodsSinceStruck;
    return 0;
}

int runHold (const char* target, int note)
{
    auto* client = openClient ("probe_hold");

    if (client == nullptr)
        return 1;

    HoldRun run;
    run.note = static_cast<unsigned char> (note & 0x7f);
    run.midiOut = jack_port_register (client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback (client, holdProcess, &run);

    if (jack_activate (client) != 0 || ! connectPorts (client, jack_port_name (run.midiOut), (std::string (target) + ":midi_in").c_str()))
        return 1;

    run.connected = true;

    // The period that carried it ran the application after us; the next one has begun.
    while (run.periodsSinceStruck.load() < 1 && ! quitRequested.load())
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    const auto struck = run.periodsSinceStruck.load() >= 1;
    std::printf ("hold: note %d %s\n", note, struck ? "struck" : "not struck");
    jack_client_close (client);
    return struck ? 0 : 1;
}

//==============================================================================
// timebase
struct Metre
{
    double bpm = 120.0;
    float beatsPerBar = 4.0f, beatType = 4.0f;
    double sampleRate = 48000.0; // the server's: a position JACK hands over may not carry it yet (0)
};

void timebaseCallback (jack_transport_state_t, jack_nframes_t, jack_position_t* position, int, void* arg)
{
    const auto& metre = *static_cast<const Metre*> (arg);
    const auto ticksPerBeat = 1920.0;
    const auto beats = static_cast<double> (position->frame) / metre.sampleRate * metre.bpm / 60.0;
    const auto wholeBeats = static_cast<long> (beats);

    position->valid = JackPositionBBT;
    position->beats_per_minute = metre.bpm;
    position->beats_per_bar = metre.beatsPerBar;
    position->beat_type = metre.beatType;
    position->ticks_per_beat = ticksPerBeat;
    position->bar = static_cast<int32_t> (wholeBeats / static_cast<long> (metre.beatsPerBar)) + 1;
    position->beat = static_cast<int32_t> (wholeBeats % static_cast<long> (metre.beatsPerBar)) + 1;
    position->tick = static_cast<int32_t> ((beats - static_cast<double> (wholeBeats)) * ticksPerBeat);
    position->bar_start_tick = static_cast<double> (position->bar - 1) * static_cast<double> (metre.beatsPerBar) * ticksPerBeat;
}

int runTimebase (double bpm, float beatsPerBar, float beatType)
{
    auto* client = openClient ("probe_timebase");

    if (client == nullptr)
        return 1;

    Metre metre { bpm, beatsPerBar, beatType, static_cast<double> (jack_get_sample_rate (client)) };

    if (jack_activate (client) != 0 || jack_set_timebase_callback (client, 0, timebaseCallback, &metre) != 0)
        return 1;

    jack_transport_locate (client, 0);
    jack_transport_start (client);
    std::printf ("timebase: %.1f BPM in %g/%g, rolling\n", bpm, static_cast<double> (beatsPerBar), static_cast<double> (beatType));
    std::fflush (stdout);

    while (! quitRequested.load())
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

    jack_transport_stop (client);
    jack_release_timebase (client);
    jack_client_close (client);
    return 0;
}
//==============================================================================
// wait-clock
struct ClockWait
{
    jack_client_t* client = nullptr;
    jack_nframes_t wantedRate = 0, wantedPeriod = 0;
    std::atomic<jack_nframes_t> rate { 0 }, period { 0 }; // of the latest cycle
    std::atomic<bool> reached { false };
};

int clockWaitProcess (jack_nframes_t numFrames, void* arg)
{
    auto& wait = *static_cast<ClockWait*> (arg);
    const auto rate = jack_get_sample_rate (wait.client);
    wait.period = numFrames;
    wait.rate = rate;

    if (numFrames == wait.wantedPeriod && rate == wait.wantedRate)
        wait.reached = true;

    return 0;
}

int runWaitClock (jack_nframes_t rate, jack_nframes_t period)
{
    ClockWait wait;
    wait.client = openClient ("probe_clock");
    wait.wantedRate = rate;
    wait.wantedPeriod = period;

    if (wait.client == nullptr)
        return 1;

    // A port, so that the server runs the client as it runs a player's.
    jack_port_register (wait.client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback (wait.client, clockWaitProcess, &wait);

    if (jack_activate (wait.client) != 0)
        return 1;

    while (! wait.reached.load() && ! quitRequested.load())
        std::this_thread::sleep_for (std::chrono::milliseconds (5));

    std::printf ("clock: %u Hz, %u frames a cycle\n", wait.rate.load(), wait.period.load());
    jack_deactivate (wait.client);
    jack_client_close (wait.client);
    return wait.reached.load() ? 0 : 1;
}

//==============================================================================
// program
class Program
{
public:
    bool open (const char* name)
    {
        client = openClient (name);

        if (client == nullptr)
            return false;

        jack_set_process_callback (client, process, this);
        return true;
    }

    ~Program()
    {
        if (client != nullptr)
            jack_client_close (client);
    }

    // An empty answer when the command did what it says; otherwise what JACK answered.
    std::string run (const std::vector<std::string>& words)
    {
        const auto& verb = words.empty() ? std::string() : words[0];

        if (verb == "deactivate" && words.size() == 1)
            return answer (jack_deactivate (client));

        if (verb == "activate" && words.size() == 1)
            return answer (jack_activate (client));

        if (verb == "deactivate-for" && words.size() == 2)
        {
            if (const auto result = jack_deactivate (client); result != 0)
                return answer (result);

            std::printf ("deactivated\n");
            std::fflush (stdout);
            std::this_thread::sleep_for (std::chrono::milliseconds (std::atoi (words[1].c_str())));
            const auto result = jack_activate (client);

            if (result == 0)
                std::printf ("activated\n");

            return answer (result);
        }

        if ((verb == "connect" || verb == "disconnect") && words.size() == 3)
            return answer (verb == "connect" ? jack_connect (client, words[1].c_str(), words[2].c_str())
                                             : jack_disconnect (client, words[1].c_str(), words[2].c_str()));

        if (verb == "register" && words.size() == 2)
            return add (words[1]) ? "" : "not registered";

        if (verb == "unregister" && words.size() == 2)
            return remove (words[1]);

        return "no such command";
    }

    bool add (const std::string& portName)
    {
        for (auto& slot : ports)
        {
            if (slot.load() != nullptr)
                continue;

            const auto midi = portName.rfind ("midi_", 0) == 0;
            const auto input = portName.rfind (midi ? "midi_in" : "in", 0) == 0;
            auto* port = jack_port_register (client, portName.c_str(), midi ? JACK_DEFAULT_MIDI_TYPE : JACK_DEFAULT_AUDIO_TYPE,
                                             input ? JackPortIsInput : JackPortIsOutput, 0);
            slot = port;
            return port != nullptr;
        }

        return false;
    }

    jack_client_t* client = nullptr;

private:
    static std::string answer (int result) { return result == 0 ? "" : std::to_string (result); }

    std::string remove (const std::string& portName)
    {
        for (auto& slot : ports)
        {
            auto* port = slot.load();

            if (port == nullptr || portName != jack_port_short_name (port))
                continue;

            // Out of the process callback's sight before it goes.
            slot = nullptr;
            return answer (jack_port_unregister (client, port));
        }

        return "no such port";
    }

    static int process (jack_nframes_t numFrames, void* self)
    {
        for (auto& slot : static_cast<Program*> (self)->ports)
        {
            auto* port = slot.load();

            if (port == nullptr || (jack_port_flags (port) & JackPortIsOutput) == 0)
                continue;

            auto* buffer = jack_port_get_buffer (port, numFrames);

            if (std::strcmp (jack_port_type (port), JACK_DEFAULT_MIDI_TYPE) == 0)
                jack_midi_clear_buffer (buffer);
            else
                std::fill_n (static_cast<float*> (buffer), numFrames, 0.0f);
        }

        return 0;
    }

    std::array<std::atomic<jack_port_t*>, 16> ports {};
};

std::vector<std::string> split (const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::string part;

    for (const auto c : text + separator)
    {
        if (c != separator)
        {
            part += c;
            continue;
        }

        // Words are separated by any number of spaces; the commands of a line by one ";".
        if (separator != ' ' || ! part.empty())
            parts.push_back (part);

        part.clear();
    }

    return parts;
}

int runProgram (const char* name, const std::vector<std::string>& portNames)
{
    Program program;

    if (! program.open (name))
        return 1;

    for (const auto& port : portNames)
        if (! program.add (port))
            return 1;

    if (jack_activate (program.client) != 0)
        return 1;

    std::printf ("program: %s\n", jack_get_client_name (program.client));
    std::fflush (stdout);

    std::string line;

    while (! quitRequested.load())
    {
        pollfd input { STDIN_FILENO, POLLIN, 0 };

        if (poll (&input, 1, 50) <= 0)
            continue;

        char c = 0;

        if (read (STDIN_FILENO, &c, 1) != 1)
            break;

        if (c != '\n')
        {
            line += c;
            continue;
        }

        std::string failure;

        for (const auto& command : split (line, ';'))
        {
            failure = program.run (split (command, ' '));

            if (! failure.empty())
            {
                std::printf ("failed: %s: %s\n", command.c_str(), failure.c_str());
                break;
            }
        }

        if (failure.empty())
            std::printf ("done: %s\n", line.c_str());

        std::fflush (stdout);
        line.clear();
    }

    return 0;
}

//==============================================================================
// watch
struct Watch
{
    jack_client_t* client = nullptr;
    std::atomic<long> cycles { 0 }, xruns { 0 };
    std::atomic<bool> processThreadKnown { false }, serverGone { false }, cycledAfterDeparture { false };
    pthread_t processThread {};
    jack_nframes_t lastPeriod = 0, lastRate = 0; // process thread only

    // Filled from JACK's threads, the process thread included, and printed by the main thread: a
    // lock and an allocation there are acceptable in a measuring tool, and happen only on a change.
    std::mutex mutex;
    std::vector<std::string> lines;

    void tell (const std::string& line)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        lines.push_back (line);
    }

    pthread_t mainThread = pthread_self(); // the one that opens and activates the client

    // The thread a callback runs on: the process thread, the main one, or another, by its kernel id.
    std::string thread() const
    {
        if (processThreadKnown.load() && pthread_equal (pthread_self(), processThread))
            return "the process thread";

        if (pthread_equal (pthread_self(), mainThread))
            return "the main thread";

        return "another thread (" + std::to_string (gettid()) + ")";
    }

    std::string afterCycles() const { return "after " + std::to_string (cycles.load()) + " cycles"; }
};

int watchProcess (jack_nframes_t numFrames, void* arg)
{
    auto& watch = *static_cast<Watch*> (arg);

    if (! watch.processThreadKnown.load())
    {
        watch.processThread = pthread_self();
        watch.processThreadKnown = true;
        watch.tell ("the process thread: " + std::to_string (gettid()));
    }

    const auto rate = jack_get_sample_rate (watch.client);

    if (numFrames != watch.lastPeriod || rate != watch.lastRate)
        watch.tell ("cycle " + std::to_string (watch.cycles.load() + 1) + ": " + std::to_string (numFrames) + " frames at "
                    + std::to_string (rate) + " Hz");

    if (watch.serverGone.load() && ! watch.cycledAfterDeparture.exchange (true))
        watch.tell ("cycle " + std::to_string (watch.cycles.load() + 1) + " after the server's departure");

    watch.lastPeriod = numFrames;
    watch.lastRate = rate;
    ++watch.cycles;
    return 0;
}

int runWatch (const char* name, bool infoShutdownOnly)
{
    Watch watch;
    watch.client = openClient (name);

    if (watch.client == nullptr)
        return 1;

    jack_port_register (watch.client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback (watch.client, watchProcess, &watch);
    jack_set_buffer_size_callback (
        watch.client, [] (jack_nframes_t frames, void* arg) {
            auto& w = *static_cast<Watch*> (arg);
            w.tell ("buffer-size callback: " + std::to_string (frames) + " frames, on " + w.thread() + ", " + w.afterCycles());
            return 0; }, &watch);
    jack_set_sample_rate_callback (
        watch.client, [] (jack_nframes_t rate, void* arg) {
            auto& w = *static_cast<Watch*> (arg);
            w.tell ("sample-rate callback: " + std::to_string (rate) + " Hz, on " + w.thread() + ", " + w.afterCycles());
            return 0; }, &watch);
    jack_set_xrun_callback (
        watch.client, [] (void* arg) { ++static_cast<Watch*> (arg)->xruns; return 0; }, &watch);
    if (! infoShutdownOnly)
        jack_on_shutdown (
            watch.client, [] (void* arg) {
                auto& w = *static_cast<Watch*> (arg);
                w.serverGone = true;
                w.tell ("shutdown callback: on " + w.thread() + ", " + w.afterCycles()); }, &watch);
    jack_on_info_shutdown (
        watch.client, [] (jack_status_t status, const char* reason, void* arg) {
            auto& w = *static_cast<Watch*> (arg);
            w.serverGone = true;
            char code[16];
            std::snprintf (code, sizeof (code), "0x%x", static_cast<unsigned> (status));
            w.tell ("info-shutdown callback: status " + std::string (code) + " \"" + (reason != nullptr ? reason : "") + "\", on "
                    + w.thread() + ", " + w.afterCycles()); }, &watch);

    if (jack_activate (watch.client) != 0)
        return 1;

    std::printf ("watch: %s, %u frames at %u Hz\n", jack_get_client_name (watch.client), jack_get_buffer_size (watch.client),
                 jack_get_sample_rate (watch.client));
    std::fflush (stdout);

    const auto printLines = [&watch] {
        std::vector<std::string> lines;
        {
            const std::lock_guard<std::mutex> lock (watch.mutex);
            lines.swap (watch.lines);
        }

        for (const auto& line : lines)
            std::printf ("%s\n", line.c_str());

        std::fflush (stdout);
    };

    while (! quitRequested.load())
    {
        printLines();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    printLines();
    std::printf ("watch: %ld cycles, %ld xruns\n", watch.cycles.load(), watch.xruns.load());

    // A client whose server has gone is left as it is: JACK 2 may crash closing it.
    if (! watch.serverGone.load())
        jack_client_close (watch.client);

    return 0;
}

//==============================================================================
// perform
struct PerformEvent
{
    long period = 0;
    jack_nframes_t offset = 0;
    std::vector<unsigned char> bytes;
};

struct PerformRun
{
    jack_client_t* client = nullptr;
    jack_port_t* midiOut = nullptr;
    std::vector<PerformEvent> events;
    std::vector<jack_nframes_t> sentFrames; // sized before activation
    std::vector<long long> sentMs;
    std::atomic<size_t> sent { 0 };
    std::atomic<bool> connected { false };
    ConnectionsInGraph graph; // process thread
    long period = -1;         // process thread

    // The recording, when asked for: a client of its own, which JACK runs after the target in the
    // same cycle since it only reads the target's outputs. A client that sent to the target and
    // read it back would be in a cycle with it, and JACK would hand it the target's output of the
    // period before.
    jack_client_t* recorder = nullptr;
    jack_port_t* in[2] {};
    std::atomic<bool> carrying { false }; // from the performer's first period
    std::vector<float> recorded;          // interleaved, sized before activation
    jack_nframes_t firstRecordedFrame = 0, lastRecordedFrame = 0;
    bool recording = false;      // the recorder's process thread
    std::atomic<int> gaps { 0 }; // periods the recorder missed
    std::atomic<size_t> recordedFrames { 0 };
};

long long systemClockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::system_clock::now().time_since_epoch()).count();
}

int performProcess (jack_nframes_t numFrames, void* arg)
{
    auto& run = *static_cast<PerformRun*> (arg);
    auto* buffer = jack_port_get_buffer (run.midiOut, numFrames);
    jack_midi_clear_buffer (buffer);

    if (! run.connected.load() || ! run.graph.carry ({ run.midiOut, run.in[0], run.in[1] }))
        return 0;

    run.carrying = true;
    ++run.period;
    auto next = run.sent.load();

    while (next < run.events.size() && run.events[next].period <= run.period)
    {
        const auto& event = run.events[next];

        if (jack_midi_event_write (buffer, event.offset, event.bytes.data(), event.bytes.size()) != 0)
            break;

        run.sentFrames[next] = jack_last_frame_time (run.client) + event.offset;
        run.sentMs[next] = systemClockMs();
        ++next;
    }

    run.sent.store (next);
    return 0;
}

int recordProcess (jack_nframes_t numFrames, void* arg)
{
    auto& run = *static_cast<PerformRun*> (arg);
    const auto now = jack_last_frame_time (run.recorder);

    if (! run.carrying.load())
        return 0;

    if (! run.recording)
    {
        run.recording = true;
        run.firstRecordedFrame = now;
    }
    else if (now != run.lastRecordedFrame + numFrames)
    {
        ++run.gaps;
    }

    run.lastRecordedFrame = now;

    // Placed by the period's own frame time, so that a period missed leaves silence where it was.
    const auto capacity = run.recorded.size() / 2;
    const auto at = static_cast<size_t> (now - run.firstRecordedFrame);

    if (at >= capacity)
        return 0;

    const auto count = std::min (static_cast<size_t> (numFrames), capacity - at);

    for (int c = 0; c < 2; ++c)
    {
        const auto* samples = static_cast<const float*> (jack_port_get_buffer (run.in[c], numFrames));

        for (size_t i = 0; i < count; ++i)
            run.recorded[(at + i) * 2 + static_cast<size_t> (c)] = samples[i];
    }

    run.recordedFrames.store (at + count);
    return 0;
}

int runPerform (const char* target, const char* path, const char* recordingPath, size_t recordingFrames)
{
    PerformRun run;
    std::FILE* file = std::fopen (path, "r");

    if (file == nullptr)
    {
        std::fprintf (stderr, "cannot read %s\n", path);
        return 2;
    }

    char line[16384];

    while (std::fgets (line, sizeof (line), file) != nullptr)
    {
        PerformEvent event;
        unsigned offset = 0;
        int consumed = 0;

        if (std::sscanf (line, "%ld %u%n", &event.period, &offset, &consumed) < 2)
            continue;

        event.offset = offset;
        unsigned byte = 0;
        int more = 0;

        for (const char* at = line + consumed; std::sscanf (at, "%x%n", &byte, &more) == 1; at += more)
            event.bytes.push_back (static_cast<unsigned char> (byte));

        if (! event.bytes.empty())
            run.events.push_back (std::move (event));
    }

    std::fclose (file);
    run.sentFrames.resize (run.events.size());
    run.sentMs.resize (run.events.size());

    run.client = openClient ("probe_perform");

    if (run.client == nullptr)
        return 1;

    run.midiOut = jack_port_register (run.client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    Freewheel freewheel (run.client);
    jack_set_process_callback (run.client, performProcess, &run);

    if (recordingPath != nullptr)
    {
        run.recorder = openClient ("probe_record");

        if (run.recorder == nullptr)
            return 1;

        run.recorded.assign (recordingFrames * 2, 0.0f);
        run.in[0] = jack_port_register (run.recorder, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        run.in[1] = jack_port_register (run.recorder, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_process_callback (run.recorder, recordProcess, &run);
        const std::string t (target);

        if (jack_activate (run.recorder) != 0 || ! connectPorts (run.recorder, (t + ":out_1").c_str(), jack_port_name (run.in[0]))
            || ! connectPorts (run.recorder, (t + ":out_2").c_str(), jack_port_name (run.in[1])))
        {
            std::fprintf (stderr, "cannot record %s's outputs\n", target);
            return 1;
        }
    }

    if (jack_activate (run.client) != 0 || ! connectPorts (run.client, jack_port_name (run.midiOut), (std::string (target) + ":midi_in").c_str()))
        return 1;

    if (Freewheel::wanted() && ! freewheel.start())
        return 1;

    run.connected = true;
    size_t printed = 0;
    auto written = recordingPath == nullptr;

    while (! quitRequested.load())
    {
        if (! written && run.recordedFrames.load() == recordingFrames)
        {
            written = true;
            std::FILE* out = std::fopen (recordingPath, "wb");

            if (out == nullptr || std::fwrite (run.recorded.data(), sizeof (float), run.recorded.size(), out) != run.recorded.size()
                || std::fclose (out) != 0)
            {
                std::fprintf (stderr, "cannot write %s\n", recordingPath);
                return 1;
            }

            std::printf ("recorded %u %zu %d\n", run.firstRecordedFrame, recordingFrames, run.gaps.load());
            std::fflush (stdout);
        }

        const auto sent = run.sent.load();

        for (; printed < sent; ++printed)
        {
            std::printf ("sent %u %lld", run.sentFrames[printed], run.sentMs[printed]);

            for (const auto byte : run.events[printed].bytes)
                std::printf (" %02x", byte);

            std::printf ("\n");

            if (printed + 1 == run.events.size())
                std::printf ("perform: %zu sent\n", run.events.size());

            std::fflush (stdout);
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    freewheel.stop();
    jack_client_close (run.client);

    if (run.recorder != nullptr)
        jack_client_close (run.recorder);

    return printed == run.events.size() && written ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    std::signal (SIGTERM, [] (int) { quitRequested = true; });
    std::signal (SIGINT, [] (int) { quitRequested = true; });

    const std::string mode = argc > 1 ? argv[1] : "";

    if (mode == "notes" && argc > 3)
    {
        std::vector<int> offsets;

        for (int i = 3; i < argc; ++i)
            offsets.push_back (std::atoi (argv[i]));

        return runNotes (argv[2], offsets);
    }

    if (mode == "burst" && (argc == 4 || argc == 5))
        return runBurst (argv[2], std::atoi (argv[3]), argc == 5 ? std::atoi (argv[4]) : 1);

    if (mode == "keyboard" && argc >= 3 && argc <= 5)
        return runKeyboard (argv[2], argc >= 4 ? argv[3] : "out", argc == 5 && std::string (argv[4]) == "physical");

    if (mode == "hold" && argc == 4)
        return runHold (argv[2], std::atoi (argv[3]));

    if (mode == "timebase" && argc == 5)
        return runTimebase (std::atof (argv[2]), static_cast<float> (std::atof (argv[3])), static_cast<float> (std::atof (argv[4])));

    if (mode == "wait-clock" && argc == 4)
        return runWaitClock (static_cast<jack_nframes_t> (std::atol (argv[2])), static_cast<jack_nframes_t> (std::atol (argv[3])));

    if (mode == "watch" && (argc == 3 || (argc == 4 && std::string (argv[3]) == "info-shutdown-only")))
        return runWatch (argv[2], argc == 4);

    if (mode == "perform" && (argc == 4 || argc == 6))
        return runPerform (argv[2], argv[3], argc == 6 ? argv[4] : nullptr, argc == 6 ? static_cast<size_t> (std::atol (argv[5])) : 0);

    if (mode == "program" && argc >= 3)
        return runProgram (argv[2], std::vector<std::string> (argv + 3, argv + argc));

    std::fprintf (stderr, "usage: quillotron_jack_probe notes <client> <offsets...> | burst <client> <count> [<times>] | keyboard <name> [<port> [physical]] | hold <client> <note>"
                          " | timebase <bpm> <beats per bar> <beat type> | wait-clock <rate> <period> | watch <name> [info-shutdown-only]"
                          " | program <name> <port>... | perform <client> <file> [<recording> <frames>]\n");
    return 2;
}
