// GLib: signals emitted by name and with an accumulator on one object, and a GMainLoop that
// other threads reach with g_main_context_invoke.
#include <glib-object.h>

#include "harness.h"

namespace {

// The object that carries the two signals: "add" (one handler, called by name) and "chain"
// (subscribers, stopped by the accumulator at the first non-zero answer).
struct BenchEmitter {
  GObject parent;
};
struct BenchEmitterClass {
  GObjectClass parent;
};

G_DEFINE_TYPE(BenchEmitter, bench_emitter, G_TYPE_OBJECT)

guint chainSignal = 0;

using IntUlongLongHandler = gint (*)(gpointer instance, gulong wParam, glong lParam, gpointer data);

// Typed marshallers of the kind glib-genmarshal writes, so that emission takes GLib's direct
// path rather than the generic libffi one.
void MarshalIntUlongLong(GClosure *closure, GValue *returnValue, guint, const GValue *params, gpointer,
                         gpointer marshalData) {
  gpointer instance = g_value_peek_pointer(params + 0);
  gpointer first = G_CCLOSURE_SWAP_DATA(closure) ? closure->data : instance;
  gpointer second = G_CCLOSURE_SWAP_DATA(closure) ? instance : closure->data;
  auto handler = reinterpret_cast<IntUlongLongHandler>(marshalData ? marshalData
                                                                   : reinterpret_cast<GCClosure *>(closure)->callback);
  g_value_set_int(returnValue, handler(first, g_value_get_ulong(params + 1), g_value_get_long(params + 2), second));
}

void MarshalIntUlongLongVa(GClosure *closure, GValue *returnValue, gpointer instance, va_list args,
                           gpointer marshalData, int, GType *) {
  va_list copy;
  G_VA_COPY(copy, args);
  const gulong wParam = va_arg(copy, gulong);
  const glong lParam = va_arg(copy, glong);
  va_end(copy);
  gpointer first = G_CCLOSURE_SWAP_DATA(closure) ? closure->data : instance;
  gpointer second = G_CCLOSURE_SWAP_DATA(closure) ? instance : closure->data;
  auto handler = reinterpret_cast<IntUlongLongHandler>(marshalData ? marshalData
                                                                   : reinterpret_cast<GCClosure *>(closure)->callback);
  g_value_set_int(returnValue, handler(first, wParam, lParam, second));
}

gboolean StopAtFirstNonZero(GSignalInvocationHint *, GValue *accumulated, const GValue *answer, gpointer) {
  const gint value = g_value_get_int(answer);
  g_value_set_int(accumulated, value);
  return value == 0;
}

guint NewIntSignal(const char *name, GSignalAccumulator accumulator) {
  const guint id = g_signal_new(name, bench_emitter_get_type(), G_SIGNAL_RUN_LAST, 0, accumulator, nullptr,
                                MarshalIntUlongLong, G_TYPE_INT, 2, G_TYPE_ULONG, G_TYPE_LONG);
  g_signal_set_va_marshaller(id, bench_emitter_get_type(), MarshalIntUlongLongVa);
  return id;
}

void bench_emitter_class_init(BenchEmitterClass *) {
  NewIntSignal("add", nullptr);
  chainSignal = NewIntSignal("chain", StopAtFirstNonZero);
}

void bench_emitter_init(BenchEmitter *) {}

gint OnAdd(gpointer, gulong wParam, glong lParam, gpointer) { return peers::AddArguments(wParam, lParam); }

gint OnChain(gpointer, gulong wParam, glong lParam, gpointer) { return peers::CountingSubscriber(wParam, lParam); }

GObject *NewEmitter() { return static_cast<GObject *>(g_object_new(bench_emitter_get_type(), nullptr)); }

void CallByName(benchmark::State &state) {
  GObject *emitter = NewEmitter();
  g_signal_connect(emitter, "add", G_CALLBACK(OnAdd), nullptr);
  const char *volatile name = "add";
  peers::MeasureCall(state, [&] {
    gint result = 0;
    g_signal_emit_by_name(emitter, name, static_cast<gulong>(peers::kFirst), static_cast<glong>(peers::kSecond),
                          &result);
    return result;
  });
  g_object_unref(emitter);
}

void Notify(benchmark::State &state) {
  GObject *emitter = NewEmitter();
  for (int i = 0; i < state.range(0); ++i) g_signal_connect(emitter, "chain", G_CALLBACK(OnChain), nullptr);
  peers::MeasureNotify(state, [&] {
    gint result = 0;
    g_signal_emit(emitter, chainSignal, 0, static_cast<gulong>(peers::kFirst), static_cast<glong>(peers::kSecond),
                  &result);
    return result;
  });
  g_object_unref(emitter);
}

// The main thread's loop runs a context of its own, so a worker's g_main_context_invoke always
// queues to it instead of running the function on the worker when the loop is between runs.
class GlibLoop {
 public:
  GlibLoop() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {}
  ~GlibLoop() {
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }

  void Run() {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  }

  // Queued like any request, so a stop that comes before Run() is served once it runs.
  void Stop() {
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop *>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
  }

  // A call carried to the loop; the answer comes back through a condition variable.
  int Call(std::uintptr_t wParam, std::intptr_t lParam) {
    Request request;
    request.wParam = wParam;
    request.lParam = lParam;
    g_mutex_init(&request.mutex);
    g_cond_init(&request.answered);
    g_main_context_invoke(context_, Serve, &request);
    g_mutex_lock(&request.mutex);
    while (!request.done) g_cond_wait(&request.answered, &request.mutex);
    g_mutex_unlock(&request.mutex);
    g_cond_clear(&request.answered);
    g_mutex_clear(&request.mutex);
    return request.result;
  }

 private:
  struct Request {
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
    int result = 0;
    bool done = false;
    GMutex mutex;
    GCond answered;
  };

  static gboolean Serve(gpointer data) {
    auto *request = static_cast<Request *>(data);
    const int result = peers::AddArguments(request->wParam, request->lParam);
    g_mutex_lock(&request->mutex);
    request->result = result;
    request->done = true;
    g_cond_signal(&request->answered);
    g_mutex_unlock(&request->mutex);
    return G_SOURCE_REMOVE;
  }

  GMainContext *context_;
  GMainLoop *loop_;
};

void RoundTrip(benchmark::State &state) {
  GlibLoop loop;
  peers::MeasureRoundTrips(state, loop, [&] { return loop.Call(peers::kFirst, peers::kSecond); });
}

void Idle(benchmark::State &state) {
  GlibLoop loop;
  peers::MeasureIdle(state, loop);
}

}  // namespace

int main(int argc, char **argv) {
  peers::RegisterCall("glib", CallByName);
  // Each thread emits by name on an instance of its own: what the threads share is GLib's
  // signal machinery.
  peers::RegisterScale("glib", CallByName);
  peers::RegisterNotify("glib", Notify);
  peers::RegisterRoundTrip("glib", RoundTrip);
  peers::RegisterIdle("glib", Idle);
  return peers::RunRegisteredBenchmarks(argc, argv);
}
