/* A VST 2 plug-in of our own for the hosting tests, written in plain C with its own declaration of
 * the binary interface, so that the host's declarations are checked against an independent one.
 * One source, one library per variant (KV_VST_* definitions).
 *
 * What it does:
 * - an effect and a synth at once, two inputs and two outputs: output = input x 2 x "Gain" plus a
 *   sine voice per held note (amplitude velocity / 254, pitch from the note number, starting at the
 *   event's sample), so a judge outside the host can predict every sample;
 * - every MIDI message it receives it sends back to the host (audioMasterProcessEvents) with the
 *   same deltaFrames and the data byte 1 raised by one;
 * - three parameters ("Gain", a name followed by bytes above 0x7F, a 30-character name) and four
 *   named programs, each holding its own parameter values;
 * - it records every dispatcher call (opcode, index, value, opt, and which thread made it) in a table
 *   that the tests read through effVendorSpecific, and on request calls its host with any opcode, so
 *   a test can act as the plug-in. Nothing on its processing path allocates or formats text. */

#if defined(KV_VST_X11_EDITOR)
/* An editor as a plug-in draws one: a window of its own, on a display connection of its own,
   inside the window the host gives; its background is the fixture's colour.
   With KV_VST_LEAVES_DISPLAY every editor opens a connection of its own and forgets it when it
   closes, open, with a window that is never shown: one client of the display per editor ever
   opened, listed by xlsclients under the command "kv-fixture-editor", until the host ends it. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
static Display* editor_display = NULL;
static Window editor_window = 0;
#endif
#if defined(KV_VST_SOCKET_EDITOR)
/* An editor without a display: it only connects to the address the test gives (index
   FOURCC('D','S','P','Y'), ptr an abstract socket name), as a toolkit connects to a display.
   KV_VST_SOCKET_EDITOR 1: every editor opens a connection and leaves it open when it closes.
   KV_VST_SOCKET_EDITOR 2: the first editor opens one that the library keeps and every later
   editor draws through; an editor that finds it ended counts that (index FOURCC('E','N','D','D')),
   where a real toolkit would end the program. */
#include <stddef.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
static char display_address[100];
#if KV_VST_SOCKET_EDITOR == 2
static int kept_connection = -1;
#endif
static int32_t found_ended;

static int connect_display(void) {
    struct sockaddr_un address;
    memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    const size_t length = strnlen(display_address, sizeof display_address);
    memcpy(address.sun_path + 1, display_address, length); /* abstract: a zero byte first */
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, (const struct sockaddr*)&address,
                           (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + length)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}
#endif
#include <math.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

typedef struct Effect Effect;
typedef intptr_t (*HostProc)(Effect*, int32_t, int32_t, intptr_t, void*, float);

struct Effect {
    int32_t magic;
    intptr_t (*dispatcher)(Effect*, int32_t, int32_t, intptr_t, void*, float);
    void (*process)(Effect*, float**, float**, int32_t);
    void (*setParameter)(Effect*, int32_t, float);
    float (*getParameter)(Effect*, int32_t);
    int32_t numPrograms, numParams, numInputs, numOutputs, flags;
    intptr_t resvd1, resvd2;
    int32_t initialDelay, realQualities, offQualities;
    float ioRatio;
    void* object;
    void* user;
    int32_t uniqueID, version;
    void (*processReplacing)(Effect*, float**, float**, int32_t);
    void (*processDoubleReplacing)(Effect*, double**, double**, int32_t);
    char future[56];
};
_Static_assert(sizeof(Effect) == 192, "effect record");

typedef struct {
    int32_t type, byteSize, deltaFrames, flags, noteLength, noteOffset;
    char midiData[4];
    char detune, noteOffVelocity, reserved1, reserved2;
} MidiEvent;

typedef struct {
    int32_t numEvents;
    intptr_t reserved;
    void* events[2];
} Events;

typedef struct {
    double samplePos, sampleRate, nanoSeconds, ppqPos, tempo, barStartPos, cycleStartPos, cycleEndPos;
    int32_t timeSigNumerator, timeSigDenominator, smpteOffset, smpteFrameRate, samplesToNextClock, flags;
} TimeInfo;

/* --- what the tests read (through effVendorSpecific) ------------------------------------------ */

#define FOURCC(a, b, c, d) (((int32_t)(a) << 24) | ((int32_t)(b) << 16) | ((int32_t)(c) << 8) | (int32_t)(d))

/* index FOURCC('L','O','G','S'): ptr receives the address of the call table (fixture_log).
   index FOURCC('T','H','R','D'): answers the calling thread's number, as the table records it. */
typedef struct {
    int32_t opcode, index;
    intptr_t value;
    float opt;
    int32_t thread; /* the calling thread's number: 1 for the first thread that called, 2 the next... */
} LogEntry;
#define LOG_CAPACITY 4096
typedef struct {
    int32_t count;
    int32_t version_in_entry; /* what audioMasterVersion answered inside the entry point */
    int32_t process_calls;    /* processReplacing and process calls */
    int32_t last_frames;      /* sample count of the last processing call */
    int32_t events_received;  /* MIDI events taken by effProcessEvents, all blocks */
    int32_t events_sent;
    double last_time_rate; /* the host's time info, asked at each processing call */
    double last_time_tempo;
    LogEntry entries[LOG_CAPACITY];
} FixtureLog;

/* index FOURCC('O','W','N','P'): the plug-in's own preset browser, which tells the host nothing.
   With ptr an OwnChoice, the next processing call switches to its program and sets the first
   parameter there; with ptr null, answers 1 while such a choice waits for processing. */
typedef struct {
    int32_t program;
    float value;
} OwnChoice;

/* index FOURCC('C','A','L','L'): ptr is a HostCall, the plug-in calls its host with it. */
typedef struct {
    int32_t opcode, index;
    intptr_t value;
    void* ptr;
    float opt;
    intptr_t result;
} HostCall;

static FixtureLog fixture_log;
static HostProc host;
static Effect effect;

#if defined(KV_VST_MANY_PARAMS)
/* Three named parameters, one that answers "invalid index" (5), the rest without names. */
#define PARAMS 40
#else
#define PARAMS 3
#endif
#define PROGRAMS 4
static const char* program_defaults[PROGRAMS] = {"Init", "Bright", "Dark", "Wide"};
static char program_names[PROGRAMS][32];
static float program_values[PROGRAMS][PARAMS];
static int32_t current_program;
static float sample_rate = 44100.0f;

/* Held notes: phase per note, amplitude 0 when silent. */
static double voice_phase[128];
static float voice_amp[128];

/* Events of the current block, applied at their sample. */
#define MAX_BLOCK_EVENTS 256
static MidiEvent block_events[MAX_BLOCK_EVENTS];
static int32_t block_event_count;

/* What it sends back. */
static MidiEvent out_events[MAX_BLOCK_EVENTS];
static struct {
    int32_t numEvents;
    intptr_t reserved;
    void* events[MAX_BLOCK_EVENTS];
} out_block;

/* Chunk: the bank of values and names, copied out. */
typedef struct {
    int32_t program;
    float values[PROGRAMS][PARAMS];
    char names[PROGRAMS][32];
} Chunk;
static Chunk chunk;

/* Threads are numbered as they first call; the host's GUI and engine threads both call. Kept in a
 * table rather than in thread-local storage: a library with thread-local storage that is unloaded
 * leaves the host's threads pointing at storage that went with it, which the host's leak checker
 * then reads. */
#define THREADS_NUMBERED 64
static _Atomic uintptr_t numbered_threads[THREADS_NUMBERED];
static atomic_int threads_seen;

static int32_t calling_thread(void) {
    const uintptr_t self = (uintptr_t)pthread_self();
    const int seen = atomic_load(&threads_seen);
    for (int i = 0; i < seen && i < THREADS_NUMBERED; ++i)
        if (atomic_load(&numbered_threads[i]) == self) return i + 1;
    const int n = atomic_fetch_add(&threads_seen, 1);
    if (n < THREADS_NUMBERED) atomic_store(&numbered_threads[n], self);
    return n + 1;
}

static void record(int32_t opcode, int32_t index, intptr_t value, float opt) {
    /* A slot of its own for each call, whichever thread makes it. */
    const int32_t slot = __atomic_fetch_add(&fixture_log.count, 1, __ATOMIC_RELAXED);
    if (slot >= LOG_CAPACITY) {
        __atomic_store_n(&fixture_log.count, LOG_CAPACITY, __ATOMIC_RELAXED);
        return;
    }
    LogEntry* e = &fixture_log.entries[slot];
    e->opcode = opcode;
    e->index = index;
    e->value = value;
    e->opt = opt;
    e->thread = calling_thread();
}

static void copy_text(void* ptr, const char* text, size_t size) {
    if (ptr == NULL) return;
    strncpy((char*)ptr, text, size - 1);
    ((char*)ptr)[size - 1] = '\0';
}

static void set_parameter(Effect* e, int32_t index, float value) {
    (void)e;
    if (index >= 0 && index < PARAMS) program_values[current_program][index] = value;
}

static float get_parameter(Effect* e, int32_t index) {
    (void)e;
    return index >= 0 && index < PARAMS ? program_values[current_program][index] : 0.0f;
}

static void apply_event(const MidiEvent* m) {
    const int status = (unsigned char)m->midiData[0] & 0xF0;
    const int note = m->midiData[1] & 0x7F;
    const int velocity = m->midiData[2] & 0x7F;
    if (status == 0x90 && velocity > 0) {
        voice_amp[note] = (float)velocity / 254.0f;
        voice_phase[note] = 0.0;
    } else if (status == 0x80 || status == 0x90) {
        voice_amp[note] = 0.0f;
    }
}

/* adds: 0 writes over the outputs, 1 adds to them. */
static OwnChoice own_choice;
static int own_choice_waits;

static void render(float** inputs, float** outputs, int32_t frames, int adds) {
    if (__atomic_load_n(&own_choice_waits, __ATOMIC_ACQUIRE)) {
        current_program = own_choice.program;
        program_values[current_program][0] = own_choice.value;
        __atomic_store_n(&own_choice_waits, 0, __ATOMIC_RELEASE);
    }
    ++fixture_log.process_calls;
    fixture_log.last_frames = frames;
    if (host != NULL) {
        TimeInfo* time = (TimeInfo*)host(&effect, 7 /* audioMasterGetTime */, 0, 0x400, NULL, 0.0f);
        if (time != NULL) {
            fixture_log.last_time_rate = time->sampleRate;
            fixture_log.last_time_tempo = time->tempo;
        }
    }
    const float gain = 2.0f * program_values[current_program][0];
    int32_t next = 0;
    for (int32_t i = 0; i < frames; ++i) {
        while (next < block_event_count && block_events[next].deltaFrames <= i)
            apply_event(&block_events[next++]);
        float voice = 0.0f;
        for (int n = 0; n < 128; ++n) {
            if (voice_amp[n] == 0.0f) continue;
            voice += voice_amp[n] * (float)sin(voice_phase[n]);
            voice_phase[n] += 2.0 * 3.14159265358979323846 * 440.0 * pow(2.0, (n - 69) / 12.0) / sample_rate;
        }
        for (int c = 0; c < 2; ++c) {
            const float in = inputs != NULL && inputs[c] != NULL ? inputs[c][i] : 0.0f;
            const float out = in * gain + voice;
            if (adds)
                outputs[c][i] += out;
            else
                outputs[c][i] = out;
        }
    }
    while (next < block_event_count) apply_event(&block_events[next++]);
    block_event_count = 0;
#if defined(KV_VST_OVERRUN)
    /* writes KV_VST_OVERRUN samples past the end of each output, as a plug-in that writes its own
       block size whatever it was asked for; a negative count writes that many before its start, as
       one that keeps its history in front of the buffer */
    for (int c = 0; c < 2; ++c) {
        if (KV_VST_OVERRUN > 0)
            for (int32_t i = frames; i < frames + KV_VST_OVERRUN; ++i) outputs[c][i] = 0.25f;
        else
            for (int32_t i = KV_VST_OVERRUN; i < 0; ++i) outputs[c][i] = 0.25f;
    }
#endif
}

#if defined(KV_VST_HANG_PROCESS)
#include <unistd.h>
/* never returns from its twentieth block, as a plug-in stuck in a wait only playing shows */
static int blocks_to_crash = 20;
#define MAYBE_CRASH()                                                                                        \
    do {                                                                                                     \
        if (--blocks_to_crash == 0)                                                                          \
            for (;;) usleep(100000);                                                                         \
    } while (0)
#elif defined(KV_VST_CRASH_PROCESS)
/* dies in its twentieth block, as a plug-in with a fault only playing shows */
static int blocks_to_crash = 20;
#define MAYBE_CRASH()                                                                                        \
    do {                                                                                                     \
        if (--blocks_to_crash == 0) abort();                                                                 \
    } while (0)
#else
#define MAYBE_CRASH() ((void)0)
#endif

static void process_replacing(Effect* e, float** inputs, float** outputs, int32_t frames) {
    (void)e;
    MAYBE_CRASH();
#if defined(KV_VST_BROKEN_REPLACING)
    /* claims the replacing routine but leaves the outputs alone */
    (void)inputs;
    (void)outputs;
    (void)frames;
#else
    render(inputs, outputs, frames, 0);
#endif
}

static void process_adding(Effect* e, float** inputs, float** outputs, int32_t frames) {
    (void)e;
    MAYBE_CRASH();
    render(inputs, outputs, frames, 1);
}

static void take_events(const Events* events) {
    int32_t sent = 0;
    for (int32_t i = 0; events != NULL && i < events->numEvents; ++i) {
        const MidiEvent* m = (const MidiEvent*)events->events[i];
        if (m == NULL || m->type != 1) continue;
        ++fixture_log.events_received;
        if (block_event_count < MAX_BLOCK_EVENTS) block_events[block_event_count++] = *m;
        if (sent < MAX_BLOCK_EVENTS) {
            MidiEvent* back = &out_events[sent];
            *back = *m;
            back->midiData[1] = (char)((m->midiData[1] + 1) & 0x7F);
            out_block.events[sent++] = back;
        }
    }
    if (sent > 0 && host != NULL) {
        out_block.numEvents = sent;
        fixture_log.events_sent += sent;
        host(&effect, 8 /* audioMasterProcessEvents */, 0, 0, &out_block, 0.0f);
    }
}

#if defined(KV_VST_HANG_OPEN) || defined(KV_VST_HANG_RESUME) || defined(KV_VST_SLOW_OPEN)
#include <unistd.h>
/* Stuck (for good, or for KV_VST_SLOW_OPEN seconds), but only in the programs a user runs: the scan
   helper and the test that makes the document get their answers. */
static void hang_in_a_program(void) {
    char program[4096];
    const ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
    if (n <= 0) return;
    program[n] = '\0';
    const char* slash = strrchr(program, '/');
    const char* name = slash != NULL ? slash + 1 : program;
    if (strcmp(name, "korvantis") != 0 && strcmp(name, "kv_render") != 0) return;
#if defined(KV_VST_SLOW_OPEN)
    for (int i = 0; i < KV_VST_SLOW_OPEN * 10; ++i) usleep(100000);
#else
    for (;;) usleep(100000);
#endif
}
#endif

#if defined(KV_VST_THREAD_CRASH) || defined(KV_VST_HELPER_CRASH)
#include <unistd.h>
/* Only in the programs a user runs: the scan helper and the test that makes the document never
   see the fault. */
static int in_a_player(void) {
    char program[4096];
    const ssize_t n = readlink("/proc/self/exe", program, sizeof program - 1);
    if (n <= 0) return 0;
    program[n] = '\0';
    const char* slash = strrchr(program, '/');
    const char* name = slash != NULL ? slash + 1 : program;
    return strcmp(name, "korvantis") == 0 || strcmp(name, "kv_render") == 0;
}
#endif

#if defined(KV_VST_THREAD_CRASH)
#include <pthread.h>
/* A thread of its own that dies 50 ms after the plug-in is opened. */
static void* die_soon(void* unused) {
    (void)unused;
    usleep(50000);
    /* an unmapped address read at run time: neither the compiler nor a checker sees it coming */
    static volatile uintptr_t nowhere = 16;
    *(volatile int*)nowhere = 1;
    return NULL;
}

static void start_dying_thread(void) {
    if (!in_a_player()) return;
    pthread_t thread;
    if (pthread_create(&thread, NULL, die_soon, NULL) == 0) pthread_detach(thread);
}
#elif defined(KV_VST_HELPER_CRASH)
#include <dlfcn.h>
/* Loads a library of its own as it is opened, whose thread dies 50 ms later in that library. */
static void start_dying_thread(void) {
    void* helper = dlopen(KV_VST_HELPER_PATH, RTLD_NOW | RTLD_LOCAL);
    if (helper == NULL || !in_a_player()) return;
    void (*start)(void) = (void (*)(void))dlsym(helper, "kv_fixture_helper_start_dying");
    if (start != NULL) start();
}
#endif

#if defined(KV_VST_LATE_COUNT)
static int late_count_changed;
#endif

static intptr_t dispatcher(Effect* e, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt) {
    (void)e;
    if (opcode != 50) record(opcode, index, value, opt);
#if defined(KV_VST_THREAD_CRASH) || defined(KV_VST_HELPER_CRASH)
    if (opcode == 0) start_dying_thread();
#endif
#if defined(KV_VST_IDLE_ON_CLOSE)
    /* Asks for idle calls while its editor and then itself are being closed. */
    if (opcode == 1 || opcode == 15) host(&effect, 14 /* audioMasterNeedIdle */, 0, 0, NULL, 0.0f);
#endif
#if defined(KV_VST_HANG_OPEN) || defined(KV_VST_SLOW_OPEN)
    if (opcode == 0) hang_in_a_program();
#elif defined(KV_VST_HANG_RESUME)
    if (opcode == 12 && value == 1) hang_in_a_program();
#endif
    switch (opcode) {
    case 2: /* set program */
        if (value >= 0 && value < PROGRAMS) current_program = (int32_t)value;
        return 0;
    case 3:
        return current_program;
    case 4:
        copy_text(program_names[current_program], (const char*)ptr, 25);
        return 0;
    case 5:
        copy_text(ptr, program_names[current_program], 25);
        return 0;
    case 6:
        copy_text(ptr, index == 0 ? "dB" : "", 9);
        return 0;
    case 7: {
        if (index < 0 || index >= PARAMS) return 0;
        /* hundredths, without formatting a float */
        int v = (int)(program_values[current_program][index] * 100.0f + 0.5f);
        char text[8] = {(char)('0' + (v / 100) % 10), '.', (char)('0' + (v / 10) % 10), (char)('0' + v % 10),
                        0};
        copy_text(ptr, text, 9);
        return 0;
    }
    case 8: {
        static const char* names[PARAMS] = {"Gain",
                                            "Cutoff\xB0"
                                            "A",
                                            "A parameter name of thirty ch"};
#if defined(KV_VST_MANY_PARAMS)
        if (index == 5) {
            copy_text(ptr, "invalid index", 32);
            return 0;
        }
#endif
        copy_text(ptr, index >= 0 && index < PARAMS && names[index] != NULL ? names[index] : "", 32);
        return 0;
    }
#if defined(KV_VST_OPEN_COUNT)
    case 0: /* open: states a count only now, after the host has checked the entry's */
        effect.KV_VST_OPEN_COUNT = KV_VST_OPEN_VALUE;
        return 0;
#endif
    case 10:
        sample_rate = opt;
        return 0;
    case 12:
#if defined(KV_VST_RESUME_COUNT)
        /* one more channel each time it is switched on */
        if (value == 1) ++effect.KV_VST_RESUME_COUNT;
#endif
        if (value == 0) memset(voice_amp, 0, sizeof voice_amp);
        return 0;
    case 13: {
        static int16_t rect[4] = {-2, 10, 200, 300}; /* top, left, bottom, right */
        if (ptr != NULL) *(int16_t**)ptr = rect;
        return 1;
    }
#if defined(KV_VST_X11_EDITOR)
    case 14: /* editor open */
        if (editor_display == NULL) editor_display = XOpenDisplay(NULL);
        if (editor_display == NULL || ptr == NULL) return 0;
        editor_window = XCreateSimpleWindow(editor_display, (Window)(uintptr_t)ptr, 0, 0, 290, 202, 0, 0,
                                            0x30C050 /* the fixture's green */);
        XMapWindow(editor_display, editor_window);
#if defined(KV_VST_LEAVES_DISPLAY)
        {
            char* command[] = {(char*)"kv-fixture-editor"};
            const Window unseen =
                XCreateSimpleWindow(editor_display, DefaultRootWindow(editor_display), 0, 0, 1, 1, 0, 0, 0);
            XSetCommand(editor_display, unseen, command, 1);
        }
#endif
        XSync(editor_display, False);
        return 1;
    case 15: /* editor close */
        if (editor_display == NULL) return 0;
        if (editor_window != 0) XDestroyWindow(editor_display, editor_window);
        editor_window = 0;
        XSync(editor_display, False);
#if !defined(KV_VST_LEAVES_DISPLAY)
        XCloseDisplay(editor_display);
#endif
        editor_display = NULL;
        return 0;
#elif defined(KV_VST_SOCKET_EDITOR)
    case 14: /* editor open */
#if KV_VST_SOCKET_EDITOR == 2
        if (kept_connection < 0) {
            kept_connection = connect_display();
        } else {
            char byte = 0;
            if (recv(kept_connection, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) ++found_ended;
        }
#else
        (void)connect_display();
#endif
        return 1;
    case 15: /* editor close: the connection stays */
        return 0;
#endif
    case 23: /* get chunk */
        chunk.program = current_program;
        memcpy(chunk.values, program_values, sizeof chunk.values);
        memcpy(chunk.names, program_names, sizeof chunk.names);
        if (ptr != NULL) *(void**)ptr = &chunk;
        return (intptr_t)sizeof chunk;
    case 24: /* set chunk */
        if (ptr == NULL || value != (intptr_t)sizeof chunk) return 0;
        memcpy(&chunk, ptr, sizeof chunk);
        memcpy(program_values, chunk.values, sizeof program_values);
        memcpy(program_names, chunk.names, sizeof program_names);
        if (chunk.program >= 0 && chunk.program < PROGRAMS) current_program = chunk.program;
        return 1;
    case 25:
        take_events((const Events*)ptr);
        return 1;
    case 26:
        return index == 0 ? 1 : 0;
    case 29:
#if defined(KV_VST_OLD)
        return 0;
#else
        if (index < 0 || index >= PROGRAMS) return 0;
        copy_text(ptr, program_names[index], 25);
        return 1;
#endif
    case 30: /* copy the current program to index */
        if (index < 0 || index >= PROGRAMS) return 0;
        memcpy(program_values[index], program_values[current_program], sizeof program_values[index]);
        return 1;
    case 45:
#if defined(KV_VST_NAME)
        copy_text(ptr, KV_VST_NAME, 32);
#else
        copy_text(ptr, "Kv Fixture", 32);
#endif
        return 1;
    case 50:
        if (index == FOURCC('L', 'O', 'G', 'S') && ptr != NULL) {
            *(FixtureLog**)ptr = &fixture_log;
            return 1;
        }
        if (index == FOURCC('T', 'H', 'R', 'D')) return calling_thread();
#if defined(KV_VST_SOCKET_EDITOR)
        if (index == FOURCC('D', 'S', 'P', 'Y') && ptr != NULL) {
            copy_text(display_address, (const char*)ptr, sizeof display_address);
            return 1;
        }
        if (index == FOURCC('E', 'N', 'D', 'D')) return found_ended;
#endif
        if (index == FOURCC('O', 'W', 'N', 'P')) {
            const OwnChoice* choice = (const OwnChoice*)ptr;
            if (choice == NULL) return __atomic_load_n(&own_choice_waits, __ATOMIC_ACQUIRE);
            if (choice->program < 0 || choice->program >= PROGRAMS) return 0;
            own_choice = *choice;
            __atomic_store_n(&own_choice_waits, 1, __ATOMIC_RELEASE);
            return 1;
        }
        if (index == FOURCC('C', 'A', 'L', 'L') && ptr != NULL && host != NULL) {
            HostCall* call = (HostCall*)ptr;
            call->result = host(&effect, call->opcode, call->index, call->value, call->ptr, call->opt);
            return 1;
        }
        return 0;
    case 51:
#if defined(KV_VST_RNBW)
        return -1; /* sends MIDI without saying so */
#endif
        return ptr != NULL && strcmp((const char*)ptr, "sendVstMidiEvent") == 0 ? 1 : -1;
    case 53:
        return 1;
    case 58:
#if defined(KV_VST_LATE_COUNT)
        /* one more channel from the first time it is asked its version, which a host does once it
           has opened it and read its counts */
        if (!late_count_changed) {
            late_count_changed = 1;
            ++effect.KV_VST_LATE_COUNT;
        }
#endif
#if defined(KV_VST_OLD)
        return 1;
#else
        return 2400;
#endif
    default:
        return 0;
    }
}

__attribute__((unused)) static Effect* make_effect(HostProc callback) {
    host = callback;
    memset(&fixture_log, 0, sizeof fixture_log);
    for (int p = 0; p < PROGRAMS; ++p) {
        copy_text(program_names[p], program_defaults[p], sizeof program_names[p]);
        program_values[p][0] = 0.5f;
        program_values[p][1] = 0.25f * (float)p;
        program_values[p][2] = 0.0f;
    }
    current_program = 0;
    memset(voice_amp, 0, sizeof voice_amp);
    block_event_count = 0;
    if (host != NULL)
        fixture_log.version_in_entry = (int32_t)host(NULL, 1 /* audioMasterVersion */, 0, 0, NULL, 0.0f);
    memset(&effect, 0, sizeof effect);
#if defined(KV_VST_BAD_MAGIC)
    effect.magic = FOURCC('N', 'o', 'p', 'e');
#else
    effect.magic = FOURCC('V', 's', 't', 'P');
#endif
    effect.dispatcher = dispatcher;
    effect.process = process_adding;
    effect.setParameter = set_parameter;
    effect.getParameter = get_parameter;
    effect.numPrograms = PROGRAMS;
    effect.numParams = PARAMS;
    effect.numInputs = 2;
    effect.numOutputs = 2;
    effect.flags = 16 /* can replacing */ | 256 /* synth */;
#if defined(KV_VST_HUGE_COUNT)
    /* one count that no real plug-in states */
    effect.KV_VST_HUGE_COUNT = 2147483647;
#endif
#if defined(KV_VST_X11_EDITOR) || defined(KV_VST_SOCKET_EDITOR)
    effect.flags |= 1 /* has editor */;
#endif
#if defined(KV_VST_CHUNKS)
    effect.flags |= 32;
#endif
#if defined(KV_VST_RNBW)
    effect.uniqueID = FOURCC('R', 'N', 'B', 'W');
#elif defined(KV_VST_OLD)
    effect.uniqueID = FOURCC('K', 'v', 'O', 'l');
#else
    effect.uniqueID = FOURCC('K', 'v', 'F', 'x');
#endif
    effect.version = 7;
    effect.processReplacing = process_replacing;
    return &effect;
}

#if defined(KV_VST_NO_ENTRY)
EXPORT int fixture_has_no_entry(void) {
    return 0;
}
#elif defined(KV_VST_OLD)
/* The old entry name; declared under another name so the compiler does not take it for a program's. */
EXPORT Effect* old_entry(HostProc callback) __asm__("main");
EXPORT Effect* old_entry(HostProc callback) {
    return make_effect(callback);
}
#else
EXPORT Effect* VSTPluginMain(HostProc callback) {
    return make_effect(callback);
}
#endif
