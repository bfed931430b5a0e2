// A stand-in for wintun.dll, for the tests of the Wintun adapter under Wine: the exports the
// adapter uses, over adapters and packet queues in memory, and hooks (the "Standin" exports) that
// let a test queue packets from the host, take what was sent, inject failures and count handles.
// Without WintunStartSession when built with STANDIN_WITHOUT_START_SESSION.

#include <windows.h>

#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// C linkage keeps C++ name mangling out of the exports, which are looked up by their plain names.
#define STANDIN_EXPORT extern "C" __declspec(dllexport)

namespace {

// Stays in the map after its handles are closed, so opening the name again finds the same adapter
// with the same LUID.
struct Adapter {
  std::wstring name;
  std::wstring tunnel_type;
  std::uint64_t luid;
};

// Each successful create or open makes a new one, even for the same adapter, so the number of
// handles shows what was not closed. It borrows the adapter and does not own it.
struct Handle {
  Adapter* adapter;
};

// Owns the packet buffers listed in its two sets until they are released or sent; ending the
// session frees what is left in them.
struct Session {
  Adapter* adapter;
  DWORD capacity;
  HANDLE read_wait;
  std::deque<std::vector<BYTE>> from_host;
  std::set<BYTE*> received;   // handed out, not yet released
  std::set<BYTE*> allocated;  // allocated, not yet sent
};

// One instance serves the whole loaded library, and its mutex also guards the contents of the
// sessions, which have no lock of their own.
struct State {
  std::mutex mutex;
  std::map<std::wstring, std::unique_ptr<Adapter>> adapters;
  std::set<Handle*> handles;
  std::set<Session*> sessions;
  // Kept here and not in the session, so a test can still take packets after the session that sent
  // them has ended.
  std::deque<std::vector<BYTE>> sent;
  // For the four error fields 0 means normal behaviour; another value becomes the last error of
  // that kind of call until it is changed or reset.
  DWORD create_error = 0;
  DWORD session_error = 0;
  DWORD allocate_error = 0;
  DWORD receive_error = 0;
  int create_calls = 0;
  DWORD last_capacity = 0;
  std::wstring last_tunnel_type;
  // A reset leaves this counter alone, so LUIDs do not repeat while the library stays loaded.
  std::uint64_t next_luid = 0x0000'0600'0000'0001;  // an "IF_TYPE_PROP_VIRTUAL"-like LUID
};

State& Global() {
  static State state;
  return state;
}

Session* LatestSession(State& state) { return state.sessions.empty() ? nullptr : *state.sessions.rbegin(); }

}  // namespace

STANDIN_EXPORT void* WINAPI WintunCreateAdapter(const wchar_t* name, const wchar_t* tunnel_type, const GUID*) {
  State& state = Global();
  std::lock_guard lock(state.mutex);
  // Recorded before the failure check, so a refused attempt is counted too and shows the tunnel
  // type it asked for.
  ++state.create_calls;
  state.last_tunnel_type = tunnel_type != nullptr ? tunnel_type : L"";
  if (state.create_error != 0) {
    ::SetLastError(state.create_error);
    return nullptr;
  }
  // Indexing inserts an empty pointer for a new name, which marks it as new. Creating the same
  // name twice gives two handles to one adapter, with the first LUID and tunnel type kept.
  auto& adapter = state.adapters[name];
  if (!adapter) adapter.reset(new Adapter{name, state.last_tunnel_type, state.next_luid++});
  auto* handle = new Handle{adapter.get()};
  state.handles.insert(handle);
  return handle;
}

STANDIN_EXPORT void* WINAPI WintunOpenAdapter(const wchar_t* name) {
  State& state = Global();
  std::lock_guard lock(state.mutex);
  auto found = state.adapters.find(name);
  if (found == state.adapters.end()) {
    ::SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  auto* handle = new Handle{found->second.get()};
  state.handles.insert(handle);
  return handle;
}

STANDIN_EXPORT void WINAPI WintunCloseAdapter(void* adapter) {
  State& state = Global();
  std::lock_guard lock(state.mutex);
  auto* handle = static_cast<Handle*>(adapter);
  // Only a handle found in the set is deleted, so null or a second close does nothing. The adapter
  // remains.
  if (state.handles.erase(handle) == 1) delete handle;
}

STANDIN_EXPORT void WINAPI WintunGetAdapterLUID(void* adapter, std::uint64_t* luid) {
  *luid = static_cast<Handle*>(adapter)->adapter->luid;
}

STANDIN_EXPORT DWORD WINAPI WintunGetRunningDriverVersion() { return 0x0000000E; }  // 0.14

#ifndef STANDIN_WITHOUT_START_SESSION
STANDIN_EXPORT void* WINAPI WintunStartSession(void* adapter, DWORD capacity) {
  State& state = Global();
  std::lock_guard lock(state.mutex);
  state.last_capacity = capacity;
  if (state.session_error != 0) {
    ::SetLastError(state.session_error);
    return nullptr;
  }
  // The event is manual-reset and starts unsignalled: once a packet is queued it stays set until a
  // receive finds the queue empty.
  auto* session = new Session{static_cast<Handle*>(adapter)->adapter, capacity, ::CreateEventW(nullptr, TRUE, FALSE, nullptr), {}, {}, {}};
  state.sessions.insert(session);
  return session;
}
#endif

STANDIN_EXPORT void WINAPI WintunEndSession(void* handle) {
  State& state = Global();
  std::lock_guard lock(state.mutex);
  auto* session = static_cast<Session*>(handle);
  // The set is asked before the session is touched, so ending it a second time does not reach
  // freed memory.
  if (state.sessions.erase(session) == 0) return;
  for (BYTE* packet : session->received) delete[] packet;
  for (BYTE* packet : session->allocated) delete[] packet;
  ::CloseHandle(session->read_wait);
  delete session;
}

STANDIN_EXPORT HANDLE WINAPI WintunGetReadWaitEvent(void* session) { return static_cast<Session*>(session)->read_wait; }

STANDIN_EXPORT BYTE* WINAPI WintunReceivePacket(void* handle, DWORD* size) {
  State& state = Global();
  std::lock_guard lock(state.mutex);
  auto* session = static_cast<Session*>(handle);
  if (state.sessions.count(session) == 0) {
    ::SetLastError(ERROR_HANDLE_EOF);
    return nullptr;
  }
  if (state.receive_error != 0) {
    ::SetLastError(state.receive_error);
    return nullptr;
  }
  // The event is reset under the mutex that StandinQueuePacket also holds, so a packet cannot
  // arrive between this check and the reset and have its signal wiped out.
  if (session->from_host.empty()) {
    ::ResetEvent(session->read_wait);
    ::SetLastError(ERROR_NO_MORE_ITEMS);
    return nullptr;
  }
  std::vector<BYTE> packet = std::move(session->from_host.front());
  session->from_host.pop_front();
  // The extra byte gives even an empty packet storage of its own; the copy is skipped then because
  // data() may be null.
  auto* copy = new BYTE[packet.size() + 1];
  if (!packet.empty()) std::memcpy(copy, packet.data(), packet.size());
  session->received.insert(copy);
  *size = static_cast<DWORD>(packet.size());
  return copy;
}

STANDIN_EXPORT void WINAPI WintunReleaseReceivePacket(void* handle, const BYTE* packet) {
  State& state = Global();
  std::lock_guard lock(state.mutex);
  auto* session = static_cast<Session*>(handle);
  BYTE* owned = const_cast<BYTE*>(packet);
  // The order matters: the session's own set may be read only after the session is known to be
  // open. A pointer it did not hand out is ignored.
  if (state.sessions.count(session) == 1 && session->received.erase(owned) == 1) delete[] owned;
}

STANDIN_EXPORT BYTE* WINAPI WintunAllocateSendPacket(void* handle, DWORD size) {
  State& state = Global();
  std::lock_guard lock(state.mutex);
  auto* session = static_cast<Session*>(handle);
  if (state.allocate_error != 0) {
    ::SetLastError(state.allocate_error);
    return nullptr;
  }
  // The size is stored in front of the payload because the send call receives only a pointer. For
  // 60 bytes, 64 are allocated and the caller gets the address 4 bytes in, while the set keeps the
  // true start for delete[].
  auto* packet = new BYTE[size + sizeof(DWORD)];
  std::memcpy(packet, &size, sizeof(DWORD));
  session->allocated.insert(packet);
  return packet + sizeof(DWORD);
}

STANDIN_EXPORT void WINAPI WintunSendPacket(void* handle, const BYTE* packet) {
  State& state = Global();
  std::lock_guard lock(state.mutex);
  auto* session = static_cast<Session*>(handle);
  BYTE* start = const_cast<BYTE*>(packet) - sizeof(DWORD);
  // Checked before the stored size is read, so a packet already sent, or one not allocated here,
  // is neither read nor freed again.
  if (session->allocated.erase(start) == 0) return;
  DWORD size = 0;
  std::memcpy(&size, start, sizeof(DWORD));
  state.sent.emplace_back(packet, packet + size);
  delete[] start;
}

STANDIN_EXPORT BOOL WINAPI WintunDeleteAdapter(void*) { return FALSE; }

// The hooks of the tests.

STANDIN_EXPORT void StandinReset() {
  State& state = Global();
  std::lock_guard lock(state.mutex);
  // Close the handles and end the sessions before a reset: they are not cleared here, and they
  // point at the adapters this frees.
  state.adapters.clear();
  state.sent.clear();
  state.create_error = state.session_error = state.allocate_error = state.receive_error = 0;
  state.create_calls = 0;
  state.last_capacity = 0;
  state.last_tunnel_type.clear();
}

STANDIN_EXPORT void StandinFail(const char* call, DWORD code) {
  State& state = Global();
  std::lock_guard lock(state.mutex);
  const std::string name = call;
  // The code stays in force for later calls of that kind, and 0 lifts it. An unknown name changes
  // nothing.
  if (name == "create") state.create_error = code;
  if (name == "session") state.session_error = code;
  if (name == "allocate") state.allocate_error = code;
  if (name == "receive") state.receive_error = code;
}

// Queues a packet from the host on the latest session; false when there is none.
STANDIN_EXPORT BOOL StandinQueuePacket(const BYTE* data, DWORD size) {
  State& state = Global();
  std::lock_guard lock(state.mutex);
  Session* session = LatestSession(state);
  if (session == nullptr) return FALSE;
  session->from_host.emplace_back(data, data + size);
  ::SetEvent(session->read_wait);
  return TRUE;
}

// The oldest packet sent to the host: its size (cut to `capacity` in `buffer`), or -1 when none.
STANDIN_EXPORT int StandinTakeSent(BYTE* buffer, DWORD capacity) {
  State& state = Global();
  std::lock_guard lock(state.mutex);
  if (state.sent.empty()) return -1;
  std::vector<BYTE> packet = std::move(state.sent.front());
  state.sent.pop_front();
  // The full size is returned even when the copy is cut: a 100-byte packet with room for 60 copies
  // 60 and returns 100. The rest is lost, since the packet has left the queue.
  std::memcpy(buffer, packet.data(), packet.size() < capacity ? packet.size() : capacity);
  return static_cast<int>(packet.size());
}

// "adapters", "handles", "sessions", "unreleased", "creates", "capacity".
STANDIN_EXPORT long long StandinCount(const char* what) {
  State& state = Global();
  std::lock_guard lock(state.mutex);
  const std::string name = what;
  if (name == "adapters") return static_cast<long long>(state.adapters.size());
  if (name == "handles") return static_cast<long long>(state.handles.size());
  if (name == "sessions") return static_cast<long long>(state.sessions.size());
  if (name == "creates") return state.create_calls;
  if (name == "capacity") return state.last_capacity;
  if (name == "unreleased") {
    long long count = 0;
    for (Session* session : state.sessions) count += static_cast<long long>(session->received.size());
    return count;
  }
  // Differs from a count of zero, so a misspelt name does not pass for an empty result.
  return -1;
}

// The pointer leads into the shared string, so copy the text before the next create or reset
// changes it.
STANDIN_EXPORT const wchar_t* StandinLastTunnelType() { return Global().last_tunnel_type.c_str(); }
