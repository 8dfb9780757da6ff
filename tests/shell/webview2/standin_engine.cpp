// A stand-in for the WebView2 runtime, for tests under Wine (which has no
// runtime): a DLL with the loader's two exports whose COM objects implement
// what the back end uses, record what they are asked, and let a test play
// the page (post a message from a document, navigate). A program started by
// a test (not a test loading this DLL itself) is watched through a journal
// instead: with KELNIR_STANDIN_JOURNAL=<file> each navigation and each
// message posted to the page is appended there as a line, and every
// document shown says it is ready the way the page script does. Everything else
// answers E_NOTIMPL. It answers asynchronously, through posted messages, as
// the real engine does.
#define CINTERFACE
#define COBJMACROS
#include <windows.h>

#include <WebView2.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

// Put in every slot a table does not set, so those methods answer E_NOTIMPL without reading their
// arguments.
HRESULT STDMETHODCALLTYPE not_implemented() { return E_NOTIMPL; }
// The fallback of the settings and controller tables, and the body of OpenDevToolsWindow, so those
// calls report success and do nothing.
HRESULT STDMETHODCALLTYPE succeeded() { return S_OK; }

// A vtable whose every slot answers `fallback`, for the slots set after.
template <class Vtbl>
Vtbl vtable_of(HRESULT(STDMETHODCALLTYPE* fallback)()) {
  // A COM vtable struct holds only function pointers, so sizeof(Vtbl) / sizeof(void*) is its slot
  // count and each slot can be filled through a void* view.
  Vtbl table;
  auto** slots = reinterpret_cast<void**>(&table);
  // The caller then overwrites the slots it implements, starting with the three IUnknown ones.
  for (std::size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i) slots[i] = reinterpret_cast<void*>(fallback);
  return table;
}

// COM getters hand out strings that the caller frees with CoTaskMemFree, so the copy comes from
// CoTaskMemAlloc, with room for the terminator: "ab" needs 3 wide characters. It is null when
// allocation fails.
LPWSTR co_text(const std::wstring& text) {
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy) wcscpy(copy, text.c_str());
  return copy;
}

// Runs work later on the calling thread's message loop, in order.
std::deque<std::function<void()>> later_work;
// A message-only window, made on the first call to `later`, whose messages carry the queued work.
HWND later_window = nullptr;
// Each posted WM_APP runs exactly one queued item, oldest first. The item is popped before it
// runs, so work that calls `later` again just adds to the back.
LRESULT CALLBACK later_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // An empty queue, or any other message, goes to the default procedure.
  if (message == WM_APP && !later_work.empty()) {
    auto work = std::move(later_work.front());
    later_work.pop_front();
    work();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}
// The window belongs to the thread that first calls this, so all deferred work runs on that
// thread, and only while it pumps messages, as the engine's callbacks do.
void later(std::function<void()> work) {
  if (!later_window) {
    WNDCLASSW type{};
    type.lpfnWndProc = later_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"KelnirStandinEngine";
    // The class is registered only once, because `later_window` is set right after and this branch
    // is not taken again.
    RegisterClassW(&type);
    later_window = CreateWindowW(L"KelnirStandinEngine", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  }
  // One message is posted per item, so the number of WM_APP messages matches the queue's length.
  later_work.push_back(std::move(work));
  PostMessageW(later_window, WM_APP, 0, 0);
}

// The journal file of a watched program, empty when none.
std::wstring journal_path() {
  // Holds at most MAX_PATH characters, terminator included.
  wchar_t path[MAX_PATH] = {};
  // The call answers 0 when the variable is unset, and a size of MAX_PATH or more when the value
  // does not fit. Both cases give an empty path.
  const DWORD length = GetEnvironmentVariableW(L"KELNIR_STANDIN_JOURNAL", path, MAX_PATH);
  return length > 0 && length < MAX_PATH ? std::wstring(path, length) : std::wstring();
}
// Appends "<what> <text>\n" in UTF-8; a line is written whole, so a reader
// polling the file sees complete lines.
void journal(const wchar_t* what, const std::wstring& text) {
  // Read once, on the first line written, and kept for the rest of the process.
  static const std::wstring path = journal_path();
  if (path.empty()) return;
  // For example, navigating to "x" gives the line "navigate x\n".
  const std::wstring line = std::wstring(what) + L" " + text + L"\n";
  // The first conversion only measures the UTF-8 size, and the second writes into a string of that
  // size.
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(), size, nullptr, nullptr);
  // The file is opened for appending on each line and closed after it, so every write lands at the
  // end. The sharing flags let a test read, or even delete, the file while the program still
  // writes.
  HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // A file that cannot be opened drops the line without a word.
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}
// The document now shown posts "ready" with the secret of the script added
// for it, as the page script does (defined with the page messages below).
void document_says_ready(const std::wstring& source);

// What the engine was asked and what it holds.
struct Record {
  // Answered by the environment export once failed. Set through standin_fail_environment, and S_OK
  // lets environments be created.
  HRESULT environment_failure = S_OK;
  // Counts only calls that got past the failure check.
  int environments = 0;  // created
  // When false, the version query answers as if no runtime were present.
  bool runtime_installed = true;
  std::wstring user_data_folder;
  // The window handed to CreateCoreWebView2Controller.
  HWND parent = nullptr;
  // The last rectangle given to put_Bounds, handed back by get_Bounds.
  RECT bounds{};
  // Set by the controller's Close. Nothing clears it.
  bool closed = false;
  // The address of the last navigation no handler cancelled. get_Source answers it, and it tells a
  // late "ready" whether its document is still shown.
  std::wstring source;
  // Every address given to Navigate, recorded at once, including any a handler later cancels.
  std::vector<std::wstring> navigations;
  // Ids are "script-" plus `next_script`, so they are never reused within a process, even after a
  // removal.
  std::map<std::wstring, std::wstring> scripts;  // by id
  int next_script = 1;
  // Scripts given to ExecuteScript, in call order.
  std::vector<std::wstring> executed;
  // JSON texts given to PostWebMessageAsJson, in call order.
  std::vector<std::wstring> posted;
  // Shared by every handler map, downloads included, so tokens are unique across all events.
  INT64 next_token = 1;
  // Each map entry holds one reference to its handler, taken by add_handler and dropped on removal
  // or Close.
  std::map<INT64, ICoreWebView2WebMessageReceivedEventHandler*> message_handlers;
  std::map<INT64, ICoreWebView2SourceChangedEventHandler*> source_handlers;
  std::map<INT64, ICoreWebView2NavigationStartingEventHandler*> starting_handlers;
  std::map<INT64, ICoreWebView2NavigationCompletedEventHandler*> completed_handlers;
  std::map<INT64, ICoreWebView2WebResourceRequestedEventHandler*> resource_handlers;
  std::map<INT64, ICoreWebView2NewWindowRequestedEventHandler*> new_window_handlers;
  std::map<INT64, ICoreWebView2ProcessFailedEventHandler*> failure_handlers;
  std::vector<std::wstring> documents;  // NavigateToString's texts
  std::map<INT64, ICoreWebView2DownloadStartingEventHandler*> download_handlers;
  // Counts Reload calls. Nothing else happens on a reload.
  int reloads = 0;
  // Filter addresses as given. The resource context passed with each is not kept.
  std::vector<std::wstring> resource_filters;
  std::wstring schemes;  // "<name> secure? authority?" per registered scheme
  std::wstring target_version;
};
// Holds a single web view's state, shared by every COM object here and every test export.
Record record;
// The exports that return text copy it here and hand out the copy's pointer.
std::vector<std::wstring> listed;  // texts handed to the test, kept alive

template <class Handler>
HRESULT add_handler(std::map<INT64, Handler*>& handlers, Handler* handler, EventRegistrationToken* token) {
  if (!handler || !token) return E_POINTER;
  handler->lpVtbl->AddRef(handler);
  token->value = record.next_token++;
  handlers[token->value] = handler;
  return S_OK;
}
template <class Handler>
HRESULT remove_handler(std::map<INT64, Handler*>& handlers, EventRegistrationToken token) {
  // An unknown or already removed token still answers S_OK.
  auto it = handlers.find(token.value);
  if (it != handlers.end()) {
    it->second->lpVtbl->Release(it->second);
    handlers.erase(it);
  }
  return S_OK;
}
template <class Handler>
void release_all(std::map<INT64, Handler*>& handlers) {
  // Drops the reference held for each handler, then empties the map.
  for (auto& [token, handler] : handlers) handler->lpVtbl->Release(handler);
  handlers.clear();
}

// One COM object of interface I: its vtable first, then a count.
template <class I>
struct Object {
  // First member, so an `I*` and its `Object<I>*` share an address and the methods can cast from
  // one to the other.
  I com;
  // The one interface, besides IUnknown, that `query` answers for.
  const IID* iid;
  // Starts at 1 for the creator. The object is deleted when it reaches 0.
  ULONG references;
};
template <class I>
HRESULT STDMETHODCALLTYPE query(I* self, REFIID riid, void** out) {
  auto* object = reinterpret_cast<Object<I>*>(self);
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, *object->iid)) {
    *out = self;
    ++object->references;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
template <class I>
ULONG STDMETHODCALLTYPE add_ref(I* self) {
  return ++reinterpret_cast<Object<I>*>(self)->references;
}
template <class I>
ULONG STDMETHODCALLTYPE release(I* self) {
  auto* object = reinterpret_cast<Object<I>*>(self);
  const ULONG left = --object->references;
  if (left == 0) delete object;
  return left;
}
template <class I, class Vtbl>
I* make_object(const Vtbl* table, const IID& iid) {
  auto* object = new Object<I>{};
  object->com.lpVtbl = const_cast<Vtbl*>(table);
  object->iid = &iid;
  object->references = 1;
  return &object->com;
}
template <class Vtbl, class I>
void set_unknown(Vtbl& table) {
  table.QueryInterface = query<I>;
  table.AddRef = add_ref<I>;
  table.Release = release<I>;
}

// --- a page's message ---
struct MessageArgs {
  // First member, so the interface pointer handed out is also a pointer to this whole struct.
  Object<ICoreWebView2WebMessageReceivedEventArgs> base;
  std::wstring source, text;
};
HRESULT STDMETHODCALLTYPE args_source(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) {
  *out = co_text(reinterpret_cast<MessageArgs*>(self)->source);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE args_json(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) {
  // The JSON of a string message: enough for these tests' texts, which
  // hold no character that needs escaping beyond quotes and backslashes.
  std::wstring json = L"\"";
  // Quotes and backslashes get a backslash, so the text a"b becomes "a\"b", quotes included.
  for (wchar_t c : reinterpret_cast<MessageArgs*>(self)->text) {
    if (c == L'"' || c == L'\\') json += L'\\';
    json += c;
  }
  *out = co_text(json + L"\"");
  return S_OK;
}
// Answers the text itself, as a message posted as a string.
HRESULT STDMETHODCALLTYPE args_text(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) {
  *out = co_text(reinterpret_cast<MessageArgs*>(self)->text);
  return S_OK;
}
// Deletes the whole MessageArgs, so its two strings are destroyed with it.
ULONG STDMETHODCALLTYPE args_release(ICoreWebView2WebMessageReceivedEventArgs* self) {
  auto* args = reinterpret_cast<MessageArgs*>(self);
  const ULONG left = --args->base.references;
  if (left == 0) delete args;
  return left;
}
const ICoreWebView2WebMessageReceivedEventArgsVtbl args_table = [] {
  auto t = vtable_of<ICoreWebView2WebMessageReceivedEventArgsVtbl>(not_implemented);
  set_unknown<ICoreWebView2WebMessageReceivedEventArgsVtbl, ICoreWebView2WebMessageReceivedEventArgs>(t);
  t.Release = args_release;
  t.get_Source = args_source;
  t.get_WebMessageAsJson = args_json;
  t.TryGetWebMessageAsString = args_text;
  return t;
}();

// --- a request for a resource, and the host's response ---
struct Response {
  // Made only by the environment's CreateWebResourceResponse. The fetch export reads these fields
  // directly.
  Object<ICoreWebView2WebResourceResponse> base;
  int status = 0;
  std::wstring reason, headers;
  // The whole content stream, read at creation.
  std::string body;
};
ULONG STDMETHODCALLTYPE response_release(ICoreWebView2WebResourceResponse* self) {
  auto* response = reinterpret_cast<Response*>(self);
  const ULONG left = --response->base.references;
  if (left == 0) delete response;
  return left;
}
// Only IUnknown is served, so the response's own getters answer E_NOTIMPL.
const ICoreWebView2WebResourceResponseVtbl response_table = [] {
  auto t = vtable_of<ICoreWebView2WebResourceResponseVtbl>(not_implemented);
  set_unknown<ICoreWebView2WebResourceResponseVtbl, ICoreWebView2WebResourceResponse>(t);
  t.Release = response_release;
  return t;
}();

struct Request {
  // Carries only its address, which is all get_Uri serves.
  Object<ICoreWebView2WebResourceRequest> base;
  std::wstring uri;
};
HRESULT STDMETHODCALLTYPE request_uri(ICoreWebView2WebResourceRequest* self, LPWSTR* out) {
  *out = co_text(reinterpret_cast<Request*>(self)->uri);
  return S_OK;
}
ULONG STDMETHODCALLTYPE request_release(ICoreWebView2WebResourceRequest* self) {
  auto* request = reinterpret_cast<Request*>(self);
  const ULONG left = --request->base.references;
  if (left == 0) delete request;
  return left;
}
const ICoreWebView2WebResourceRequestVtbl request_table = [] {
  auto t = vtable_of<ICoreWebView2WebResourceRequestVtbl>(not_implemented);
  set_unknown<ICoreWebView2WebResourceRequestVtbl, ICoreWebView2WebResourceRequest>(t);
  t.Release = request_release;
  t.get_Uri = request_uri;
  return t;
}();

// Lives on the stack of standin_fetch for one dispatch. The request and response it points to are
// counted objects.
struct RequestArgs {
  Object<ICoreWebView2WebResourceRequestedEventArgs> base;
  // Owned by standin_fetch, which drops its reference after the handlers run.
  Request* request = nullptr;
  // Null until a handler sets a response. It then holds one reference, dropped by standin_fetch.
  Response* response = nullptr;
};
// The caller gets its own reference to the request.
HRESULT STDMETHODCALLTYPE request_args_request(ICoreWebView2WebResourceRequestedEventArgs* self,
                                               ICoreWebView2WebResourceRequest** out) {
  auto* args = reinterpret_cast<RequestArgs*>(self);
  ++args->request->base.references;
  *out = &args->request->base.com;
  return S_OK;
}
// Setting a second response drops the reference to the first. The response is taken to be one made
// by CreateWebResourceResponse, since its fields are read directly afterwards.
HRESULT STDMETHODCALLTYPE request_args_put_response(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                    ICoreWebView2WebResourceResponse* response) {
  auto* args = reinterpret_cast<RequestArgs*>(self);
  if (args->response) response_release(&args->response->base.com);
  response->lpVtbl->AddRef(response);
  args->response = reinterpret_cast<Response*>(response);
  return S_OK;
}
const ICoreWebView2WebResourceRequestedEventArgsVtbl request_args_table = [] {
  auto t = vtable_of<ICoreWebView2WebResourceRequestedEventArgsVtbl>(not_implemented);
  set_unknown<ICoreWebView2WebResourceRequestedEventArgsVtbl, ICoreWebView2WebResourceRequestedEventArgs>(t);
  t.get_Request = request_args_request;
  t.put_Response = request_args_put_response;
  return t;
}();

// --- a page asks for a new window ---
struct NewWindowArgs {
  Object<ICoreWebView2NewWindowRequestedEventArgs> base;
  std::wstring uri;
  // What a handler set through put_Handled. Later handlers see, and may change, the same value.
  BOOL handled = FALSE;
  // Only whether a window was given is kept. No reference to that web view is taken.
  bool window_given = false;
};
HRESULT STDMETHODCALLTYPE new_window_uri(ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* out) {
  *out = co_text(reinterpret_cast<NewWindowArgs*>(self)->uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_put_handled(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled) {
  reinterpret_cast<NewWindowArgs*>(self)->handled = handled;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_get_handled(ICoreWebView2NewWindowRequestedEventArgs* self, BOOL* handled) {
  *handled = reinterpret_cast<NewWindowArgs*>(self)->handled;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE new_window_put_window(ICoreWebView2NewWindowRequestedEventArgs* self, ICoreWebView2* given) {
  reinterpret_cast<NewWindowArgs*>(self)->window_given = given != nullptr;
  return S_OK;
}
// Every request plays as started by the user.
HRESULT STDMETHODCALLTYPE new_window_user(ICoreWebView2NewWindowRequestedEventArgs*, BOOL* user) {
  *user = TRUE;
  return S_OK;
}
const ICoreWebView2NewWindowRequestedEventArgsVtbl new_window_table = [] {
  auto t = vtable_of<ICoreWebView2NewWindowRequestedEventArgsVtbl>(not_implemented);
  set_unknown<ICoreWebView2NewWindowRequestedEventArgsVtbl, ICoreWebView2NewWindowRequestedEventArgs>(t);
  t.get_Uri = new_window_uri;
  t.put_Handled = new_window_put_handled;
  t.get_Handled = new_window_get_handled;
  t.put_NewWindow = new_window_put_window;
  t.get_IsUserInitiated = new_window_user;
  return t;
}();

// --- a process of the engine failed ---
struct FailureArgs {
  Object<ICoreWebView2ProcessFailedEventArgs> base;
  // The kind passed to standin_process_failed, handed back as is.
  COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
};
HRESULT STDMETHODCALLTYPE failure_kind(ICoreWebView2ProcessFailedEventArgs* self,
                                       COREWEBVIEW2_PROCESS_FAILED_KIND* out) {
  *out = reinterpret_cast<FailureArgs*>(self)->kind;
  return S_OK;
}
const ICoreWebView2ProcessFailedEventArgsVtbl failure_table = [] {
  auto t = vtable_of<ICoreWebView2ProcessFailedEventArgsVtbl>(not_implemented);
  set_unknown<ICoreWebView2ProcessFailedEventArgsVtbl, ICoreWebView2ProcessFailedEventArgs>(t);
  t.get_ProcessFailedKind = failure_kind;
  return t;
}();

// --- a download ---
struct Download {
  Object<ICoreWebView2DownloadOperation> base;
  // A download stays in progress until standin_download_end sets another state.
  COREWEBVIEW2_DOWNLOAD_STATE state = COREWEBVIEW2_DOWNLOAD_STATE_IN_PROGRESS;
  // `received` grows with each standin_download_write. `total` is the size given when the download
  // started, with 0 for unknown.
  INT64 received = 0, total = 0;
  // Set by Cancel, and read back by standin_download_cancelled. The state does not change.
  bool cancelled = false;
  // StateChanged handlers, each with a held reference, dropped when the download itself is freed.
  std::map<INT64, ICoreWebView2StateChangedEventHandler*> handlers;
};
// Declared ahead because the download table below names it before its body.
HRESULT STDMETHODCALLTYPE download_add_state(ICoreWebView2DownloadOperation*, ICoreWebView2StateChangedEventHandler* h,
                                             EventRegistrationToken* token);
HRESULT STDMETHODCALLTYPE download_state(ICoreWebView2DownloadOperation* self, COREWEBVIEW2_DOWNLOAD_STATE* out) {
  *out = reinterpret_cast<Download*>(self)->state;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE download_received(ICoreWebView2DownloadOperation* self, INT64* out) {
  *out = reinterpret_cast<Download*>(self)->received;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE download_total(ICoreWebView2DownloadOperation* self, INT64* out) {
  *out = reinterpret_cast<Download*>(self)->total;
  return S_OK;
}
// Every download answers the same interrupt reason, whatever its state.
HRESULT STDMETHODCALLTYPE download_reason(ICoreWebView2DownloadOperation*,
                                          COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON* out) {
  *out = COREWEBVIEW2_DOWNLOAD_INTERRUPT_REASON_NETWORK_FAILED;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE download_cancel(ICoreWebView2DownloadOperation* self) {
  reinterpret_cast<Download*>(self)->cancelled = true;
  return S_OK;
}
// At the last reference, the handler references are dropped before the download is deleted.
ULONG STDMETHODCALLTYPE download_release(ICoreWebView2DownloadOperation* self) {
  auto* download = reinterpret_cast<Download*>(self);
  const ULONG left = --download->base.references;
  if (left == 0) {
    release_all(download->handlers);
    delete download;
  }
  return left;
}
const ICoreWebView2DownloadOperationVtbl download_table = [] {
  auto t = vtable_of<ICoreWebView2DownloadOperationVtbl>(not_implemented);
  set_unknown<ICoreWebView2DownloadOperationVtbl, ICoreWebView2DownloadOperation>(t);
  t.Release = download_release;
  t.add_StateChanged = download_add_state;
  t.get_State = download_state;
  t.get_BytesReceived = download_received;
  t.get_TotalBytesToReceive = download_total;
  t.get_InterruptReason = download_reason;
  t.Cancel = download_cancel;
  return t;
}();
HRESULT STDMETHODCALLTYPE download_add_state(ICoreWebView2DownloadOperation* self,
                                             ICoreWebView2StateChangedEventHandler* h, EventRegistrationToken* token) {
  // Tokens come from the shared counter in `record`.
  return add_handler(reinterpret_cast<Download*>(self)->handlers, h, token);
}

struct DownloadArgs {
  Object<ICoreWebView2DownloadStartingEventArgs> base;
  // Not owned. The test exports keep the download alive through `current_download`.
  Download* download = nullptr;
  // Starts as the suggested file. A handler may replace it through put_ResultFilePath.
  std::wstring path;
  // What handlers set, read back by standin_download after they all have run.
  BOOL cancel = FALSE, handled = FALSE;
};
HRESULT STDMETHODCALLTYPE download_args_operation(ICoreWebView2DownloadStartingEventArgs* self,
                                                  ICoreWebView2DownloadOperation** out) {
  // The caller gets its own reference to the download.
  auto* download = reinterpret_cast<DownloadArgs*>(self)->download;
  ++download->base.references;
  *out = &download->base.com;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE download_args_get_path(ICoreWebView2DownloadStartingEventArgs* self, LPWSTR* out) {
  *out = co_text(reinterpret_cast<DownloadArgs*>(self)->path);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE download_args_put_path(ICoreWebView2DownloadStartingEventArgs* self, LPCWSTR path) {
  // The text is copied, so the caller's buffer need not outlive the call.
  reinterpret_cast<DownloadArgs*>(self)->path = path;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE download_args_put_cancel(ICoreWebView2DownloadStartingEventArgs* self, BOOL cancel) {
  reinterpret_cast<DownloadArgs*>(self)->cancel = cancel;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE download_args_put_handled(ICoreWebView2DownloadStartingEventArgs* self, BOOL handled) {
  reinterpret_cast<DownloadArgs*>(self)->handled = handled;
  return S_OK;
}
const ICoreWebView2DownloadStartingEventArgsVtbl download_args_table = [] {
  auto t = vtable_of<ICoreWebView2DownloadStartingEventArgsVtbl>(not_implemented);
  set_unknown<ICoreWebView2DownloadStartingEventArgsVtbl, ICoreWebView2DownloadStartingEventArgs>(t);
  t.get_DownloadOperation = download_args_operation;
  t.get_ResultFilePath = download_args_get_path;
  t.put_ResultFilePath = download_args_put_path;
  t.put_Cancel = download_args_put_cancel;
  t.put_Handled = download_args_put_handled;
  return t;
}();

// The web view's later form, for its downloads only.
HRESULT STDMETHODCALLTYPE webview4_add_download(ICoreWebView2_4*, ICoreWebView2DownloadStartingEventHandler* h,
                                                EventRegistrationToken* token) {
  // The handlers are stored in `record`, so Close releases them with the others.
  return add_handler(record.download_handlers, h, token);
}
// Only add_DownloadStarting is served. Every other method of the newer interface answers
// E_NOTIMPL.
const ICoreWebView2_4Vtbl webview4_table = [] {
  auto t = vtable_of<ICoreWebView2_4Vtbl>(not_implemented);
  set_unknown<ICoreWebView2_4Vtbl, ICoreWebView2_4>(t);
  t.add_DownloadStarting = webview4_add_download;
  return t;
}();
// Each query for ICoreWebView2_4 makes a new object with its own count and its own IUnknown,
// rather than handing back the web view itself. Every other interface goes to the generic query.
HRESULT STDMETHODCALLTYPE webview_query(ICoreWebView2* self, REFIID riid, void** out) {
  if (IsEqualIID(riid, IID_ICoreWebView2_4)) {
    *out = make_object<ICoreWebView2_4>(&webview4_table, IID_ICoreWebView2_4);
    return S_OK;
  }
  return query<ICoreWebView2>(self, riid, out);
}
// The download the download exports act on. It holds one reference, dropped when the next download
// starts.
Download* current_download = nullptr;

// --- the web view ---
ICoreWebView2* the_webview = nullptr;

// Declared ahead because the web view table names it before the settings table is defined.
HRESULT STDMETHODCALLTYPE webview_settings(ICoreWebView2*, ICoreWebView2Settings** out);
HRESULT STDMETHODCALLTYPE webview_source(ICoreWebView2*, LPWSTR* out) {
  *out = co_text(record.source);
  return S_OK;
}
// What a navigation about to start carries: its address and kind, and
// whether a handler cancelled it.
struct StartingArgs {
  // First member, so the pointer handed to handlers is also this struct.
  ICoreWebView2NavigationStartingEventArgs3 com;
  // Counted only so AddRef and Release answer consistent numbers. Nothing deletes the object.
  ULONG references = 1;
  std::wstring uri;
  COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT;
  // One flag shared by all handlers, so a handler sees a cancel set by an earlier one.
  BOOL cancel = FALSE;
};
// The object implements the newest form, whose vtable begins with the older ones, so one pointer
// serves all three interfaces.
HRESULT STDMETHODCALLTYPE starting_query(ICoreWebView2NavigationStartingEventArgs3* self, REFIID riid, void** out) {
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ICoreWebView2NavigationStartingEventArgs) ||
      IsEqualIID(riid, IID_ICoreWebView2NavigationStartingEventArgs2) ||
      IsEqualIID(riid, IID_ICoreWebView2NavigationStartingEventArgs3)) {
    *out = self;
    ++reinterpret_cast<StartingArgs*>(self)->references;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
ULONG STDMETHODCALLTYPE starting_add_ref(ICoreWebView2NavigationStartingEventArgs3* self) {
  return ++reinterpret_cast<StartingArgs*>(self)->references;
}
ULONG STDMETHODCALLTYPE starting_release(ICoreWebView2NavigationStartingEventArgs3* self) {
  return --reinterpret_cast<StartingArgs*>(self)->references;  // lives on the stack of its navigation
}
HRESULT STDMETHODCALLTYPE starting_uri(ICoreWebView2NavigationStartingEventArgs3* self, LPWSTR* out) {
  *out = co_text(reinterpret_cast<StartingArgs*>(self)->uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE starting_put_cancel(ICoreWebView2NavigationStartingEventArgs3* self, BOOL cancel) {
  reinterpret_cast<StartingArgs*>(self)->cancel = cancel;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE starting_get_cancel(ICoreWebView2NavigationStartingEventArgs3* self, BOOL* cancel) {
  *cancel = reinterpret_cast<StartingArgs*>(self)->cancel;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE starting_kind(ICoreWebView2NavigationStartingEventArgs3* self,
                                        COREWEBVIEW2_NAVIGATION_KIND* kind) {
  *kind = reinterpret_cast<StartingArgs*>(self)->kind;
  return S_OK;
}
// Filled without set_unknown because StartingArgs is not an Object, so the generic methods would
// read the wrong layout.
const ICoreWebView2NavigationStartingEventArgs3Vtbl starting_table = [] {
  auto t = vtable_of<ICoreWebView2NavigationStartingEventArgs3Vtbl>(not_implemented);
  t.QueryInterface = starting_query;
  t.AddRef = starting_add_ref;
  t.Release = starting_release;
  t.get_Uri = starting_uri;
  t.put_Cancel = starting_put_cancel;
  t.get_Cancel = starting_get_cancel;
  t.get_NavigationKind = starting_kind;
  return t;
}();

// Plays a navigation to `uri`; false when a handler cancelled it.
bool play_navigation(const std::wstring& uri,
                     COREWEBVIEW2_NAVIGATION_KIND kind = COREWEBVIEW2_NAVIGATION_KIND_NEW_DOCUMENT) {
  // On the stack, valid only while this call runs its handlers.
  StartingArgs args;
  args.com.lpVtbl = const_cast<ICoreWebView2NavigationStartingEventArgs3Vtbl*>(&starting_table);
  args.uri = uri;
  args.kind = kind;
  // The handlers run from a copy, so a handler that adds or removes one while it runs leaves this
  // loop intact.
  auto handlers = record.starting_handlers;
  for (auto& [t, h] : handlers)
    h->lpVtbl->Invoke(h, the_webview, reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(&args.com));
  // A cancelled navigation leaves the source as it was, raises no further events and, when
  // journaling, writes a "cancelled" line.
  if (args.cancel) {
    journal(L"cancelled", uri);
    return false;
  }
  // Set before SourceChanged fires, so handlers that call get_Source see the new address.
  record.source = uri;
  // Both events hand their handlers null arguments, so a handler that reads its arguments gets
  // nothing.
  for (auto& [t, h] : record.source_handlers) h->lpVtbl->Invoke(h, the_webview, nullptr);
  for (auto& [t, h] : record.completed_handlers) h->lpVtbl->Invoke(h, the_webview, nullptr);
  // Only for a watched program. It is deferred, so the host has handled the completed navigation
  // before its page reports ready.
  if (!journal_path().empty()) later([uri] { document_says_ready(uri); });
  return true;
}
// Answers S_OK at once and plays the navigation later, so the call succeeds even if a handler
// cancels that navigation.
HRESULT STDMETHODCALLTYPE webview_navigate(ICoreWebView2*, LPCWSTR uri) {
  record.navigations.push_back(uri);
  journal(L"navigate", uri);
  std::wstring address = uri;
  // The address is copied because the caller's string need not live until the deferred work runs.
  later([address] { play_navigation(address); });
  return S_OK;
}
HRESULT STDMETHODCALLTYPE webview_add_script(ICoreWebView2*, LPCWSTR script,
                                             ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
  // For example, the first script gets "script-1" and the second "script-2".
  const std::wstring id = L"script-" + std::to_wstring(record.next_script++);
  record.scripts[id] = script;
  // Without a completion handler, the script is stored and nothing is reported.
  if (done) {
    // The reference keeps the handler alive until the deferred call. It is dropped right after
    // Invoke.
    done->lpVtbl->AddRef(done);
    later([done, id] {
      // The id text lives in the lambda, so it is valid only during Invoke. A handler must copy
      // it.
      done->lpVtbl->Invoke(done, S_OK, id.c_str());
      done->lpVtbl->Release(done);
    });
  }
  return S_OK;
}
HRESULT STDMETHODCALLTYPE webview_remove_script(ICoreWebView2*, LPCWSTR id) {
  // An unknown id is ignored and still answers S_OK.
  record.scripts.erase(id);
  return S_OK;
}
// The completion handler is never called, so a caller waiting for a script's result gets none.
HRESULT STDMETHODCALLTYPE webview_execute(ICoreWebView2*, LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler*) {
  record.executed.push_back(script);
  // Only the first 200 characters go to the journal, and the record keeps the whole script.
  journal(L"execute", std::wstring(script).substr(0, 200));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE webview_post_json(ICoreWebView2*, LPCWSTR json) {
  record.posted.push_back(json);
  journal(L"post", json);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE webview_add_message(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventHandler* h,
                                              EventRegistrationToken* token) {
  return add_handler(record.message_handlers, h, token);
}
HRESULT STDMETHODCALLTYPE webview_remove_message(ICoreWebView2*, EventRegistrationToken token) {
  return remove_handler(record.message_handlers, token);
}
HRESULT STDMETHODCALLTYPE webview_add_source(ICoreWebView2*, ICoreWebView2SourceChangedEventHandler* h,
                                             EventRegistrationToken* token) {
  return add_handler(record.source_handlers, h, token);
}
HRESULT STDMETHODCALLTYPE webview_add_starting(ICoreWebView2*, ICoreWebView2NavigationStartingEventHandler* h,
                                               EventRegistrationToken* token) {
  return add_handler(record.starting_handlers, h, token);
}
HRESULT STDMETHODCALLTYPE webview_add_completed(ICoreWebView2*, ICoreWebView2NavigationCompletedEventHandler* h,
                                                EventRegistrationToken* token) {
  return add_handler(record.completed_handlers, h, token);
}
HRESULT STDMETHODCALLTYPE webview_add_filter(ICoreWebView2*, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) {
  record.resource_filters.push_back(uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE webview_add_resource(ICoreWebView2*, ICoreWebView2WebResourceRequestedEventHandler* h,
                                               EventRegistrationToken* token) {
  return add_handler(record.resource_handlers, h, token);
}
HRESULT STDMETHODCALLTYPE webview_add_new_window(ICoreWebView2*, ICoreWebView2NewWindowRequestedEventHandler* h,
                                                 EventRegistrationToken* token) {
  return add_handler(record.new_window_handlers, h, token);
}
HRESULT STDMETHODCALLTYPE webview_add_failure(ICoreWebView2*, ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* token) {
  return add_handler(record.failure_handlers, h, token);
}
// Recorded only: showing a string fires no navigation events and leaves the source unchanged.
HRESULT STDMETHODCALLTYPE webview_navigate_to_string(ICoreWebView2*, LPCWSTR html) {
  record.documents.push_back(html);
  journal(L"document", std::wstring(html).substr(0, 200));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE webview_reload(ICoreWebView2*) {
  ++record.reloads;
  return S_OK;
}
const ICoreWebView2Vtbl webview_table = [] {
  auto t = vtable_of<ICoreWebView2Vtbl>(not_implemented);
  set_unknown<ICoreWebView2Vtbl, ICoreWebView2>(t);
  t.get_Settings = webview_settings;
  t.get_Source = webview_source;
  t.Navigate = webview_navigate;
  t.AddScriptToExecuteOnDocumentCreated = webview_add_script;
  t.RemoveScriptToExecuteOnDocumentCreated = webview_remove_script;
  t.ExecuteScript = webview_execute;
  t.PostWebMessageAsJson = webview_post_json;
  t.add_WebMessageReceived = webview_add_message;
  t.remove_WebMessageReceived = webview_remove_message;
  t.add_SourceChanged = webview_add_source;
  t.add_NavigationStarting = webview_add_starting;
  t.add_NavigationCompleted = webview_add_completed;
  t.AddWebResourceRequestedFilter = webview_add_filter;
  t.add_WebResourceRequested = webview_add_resource;
  // Set after set_unknown, so it replaces the generic query and can serve ICoreWebView2_4.
  t.QueryInterface = webview_query;
  t.add_NewWindowRequested = webview_add_new_window;
  t.add_ProcessFailed = webview_add_failure;
  t.NavigateToString = webview_navigate_to_string;
  t.Reload = webview_reload;
  // `succeeded` takes no arguments, so it is cast through void* to fit this slot's type.
  t.OpenDevToolsWindow = reinterpret_cast<decltype(t.OpenDevToolsWindow)>(reinterpret_cast<void*>(succeeded));
  return t;
}();

// Every setting is taken.
const ICoreWebView2SettingsVtbl settings_table = [] {
  // With `succeeded` as the fallback, each setter answers S_OK and each getter answers S_OK
  // without writing its out-parameter.
  auto t = vtable_of<ICoreWebView2SettingsVtbl>(succeeded);
  set_unknown<ICoreWebView2SettingsVtbl, ICoreWebView2Settings>(t);
  return t;
}();
// A new settings object on each call. The caller owns its one reference.
HRESULT STDMETHODCALLTYPE webview_settings(ICoreWebView2*, ICoreWebView2Settings** out) {
  *out = make_object<ICoreWebView2Settings>(&settings_table, IID_ICoreWebView2Settings);
  return S_OK;
}

// --- the controller ---
HRESULT STDMETHODCALLTYPE controller_webview(ICoreWebView2Controller*, ICoreWebView2** out) {
  // Fails until a controller has been created, since only that sets the web view.
  if (!the_webview) return E_FAIL;
  // The caller gets its own reference, and the module keeps one in `the_webview`.
  the_webview->lpVtbl->AddRef(the_webview);
  *out = the_webview;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_put_bounds(ICoreWebView2Controller*, RECT bounds) {
  record.bounds = bounds;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_get_bounds(ICoreWebView2Controller*, RECT* bounds) {
  *bounds = record.bounds;
  return S_OK;
}
// Drops every event handler, so events played after Close reach no handler. The web view itself
// stays until the next controller replaces it.
HRESULT STDMETHODCALLTYPE controller_close(ICoreWebView2Controller*) {
  record.closed = true;
  release_all(record.message_handlers);
  release_all(record.source_handlers);
  release_all(record.starting_handlers);
  release_all(record.completed_handlers);
  release_all(record.resource_handlers);
  release_all(record.new_window_handlers);
  release_all(record.failure_handlers);
  release_all(record.download_handlers);
  return S_OK;
}
const ICoreWebView2ControllerVtbl controller_table = [] {
  // With `succeeded` as the fallback, any other controller method, such as visibility or focus,
  // answers S_OK and does nothing.
  auto t = vtable_of<ICoreWebView2ControllerVtbl>(succeeded);
  set_unknown<ICoreWebView2ControllerVtbl, ICoreWebView2Controller>(t);
  t.get_CoreWebView2 = controller_webview;
  t.put_Bounds = controller_put_bounds;
  t.get_Bounds = controller_get_bounds;
  t.Close = controller_close;
  return t;
}();

// --- the environment ---
HRESULT STDMETHODCALLTYPE environment_controller(ICoreWebView2Environment*, HWND parent,
                                                 ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
  // A null handler answers E_POINTER before the parent is recorded.
  if (!done) return E_POINTER;
  record.parent = parent;
  // Kept alive until the deferred call, and released right after Invoke.
  done->lpVtbl->AddRef(done);
  later([done] {
    // A second controller replaces the web view, so the objects and exports from here on refer to
    // the newest one.
    if (the_webview) the_webview->lpVtbl->Release(the_webview);
    the_webview = make_object<ICoreWebView2>(&webview_table, IID_ICoreWebView2);
    // Released after Invoke, so the handler must AddRef the controller to keep it.
    auto* controller = make_object<ICoreWebView2Controller>(&controller_table, IID_ICoreWebView2Controller);
    done->lpVtbl->Invoke(done, S_OK, controller);
    controller->lpVtbl->Release(controller);
    done->lpVtbl->Release(done);
  });
  return S_OK;
}
HRESULT STDMETHODCALLTYPE environment_response(ICoreWebView2Environment*, IStream* content, int status, LPCWSTR reason,
                                               LPCWSTR headers, ICoreWebView2WebResourceResponse** out) {
  // The caller owns this one reference through `out`.
  auto* response = new Response{};
  response->base.com.lpVtbl = const_cast<ICoreWebView2WebResourceResponseVtbl*>(&response_table);
  response->base.iid = &IID_ICoreWebView2WebResourceResponse;
  response->base.references = 1;
  response->status = status;
  // A null reason or null headers are kept as empty text.
  response->reason = reason ? reason : L"";
  response->headers = headers ? headers : L"";
  // The stream is read to its end in 4096-byte pieces, stopping at a failed read or one that reads
  // nothing. The stream itself is left to its owner.
  if (content) {
    char buffer[4096];
    ULONG read = 0;
    while (SUCCEEDED(content->lpVtbl->Read(content, buffer, sizeof buffer, &read)) && read > 0)
      response->body.append(buffer, read);
  }
  *out = &response->base.com;
  return S_OK;
}
const ICoreWebView2EnvironmentVtbl environment_table = [] {
  auto t = vtable_of<ICoreWebView2EnvironmentVtbl>(not_implemented);
  set_unknown<ICoreWebView2EnvironmentVtbl, ICoreWebView2Environment>(t);
  t.CreateCoreWebView2Controller = environment_controller;
  t.CreateWebResourceResponse = environment_response;
  return t;
}();

// Copies the text into `listed` and answers the copy's characters.
const wchar_t* listed_text(std::wstring text) {
  listed.push_back(std::move(text));
  return listed.back().c_str();
}

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE
    CreateCoreWebView2EnvironmentWithOptions(PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  // Without a completion handler, nothing is recorded.
  if (!done) return E_POINTER;
  record.user_data_folder = user_data_folder ? user_data_folder : L"";
  // Cleared on each call, so they show only the options of the latest call.
  record.schemes.clear();
  record.target_version.clear();
  if (options) {
    LPWSTR version = nullptr;
    // The version text is the caller's to free, and is freed once copied.
    if (SUCCEEDED(options->lpVtbl->get_TargetCompatibleBrowserVersion(options, &version)) && version) {
      record.target_version = version;
      CoTaskMemFree(version);
    }
    ICoreWebView2EnvironmentOptions4* with_schemes = nullptr;
    // Schemes come only through the newer options interface. Options without it record none.
    if (SUCCEEDED(options->lpVtbl->QueryInterface(options, IID_ICoreWebView2EnvironmentOptions4,
                                                  reinterpret_cast<void**>(&with_schemes)))) {
      UINT32 count = 0;
      ICoreWebView2CustomSchemeRegistration** list = nullptr;
      // Each registration in the list is read, then released, and the list array itself is freed.
      if (SUCCEEDED(with_schemes->lpVtbl->GetCustomSchemeRegistrations(with_schemes, &count, &list))) {
        for (UINT32 i = 0; i < count; ++i) {
          LPWSTR name = nullptr;
          BOOL secure = FALSE, authority = FALSE;
          list[i]->lpVtbl->get_SchemeName(list[i], &name);
          list[i]->lpVtbl->get_TreatAsSecure(list[i], &secure);
          list[i]->lpVtbl->get_HasAuthorityComponent(list[i], &authority);
          // For example, a scheme named "appshell" that is secure and has an authority adds
          // "appshell secure authority;".
          record.schemes +=
              std::wstring(name ? name : L"") + (secure ? L" secure" : L"") + (authority ? L" authority" : L"") + L";";
          CoTaskMemFree(name);
          list[i]->lpVtbl->Release(list[i]);
        }
        CoTaskMemFree(list);
      }
      with_schemes->lpVtbl->Release(with_schemes);
    }
  }
  // The options are recorded even when the creation then fails. The failure is answered at once
  // and the handler is never called.
  if (FAILED(record.environment_failure)) return record.environment_failure;
  ++record.environments;
  done->lpVtbl->AddRef(done);
  // The environment reaches the handler later on this thread's message loop. The handler must
  // AddRef it, since it is released right after Invoke.
  later([done] {
    auto* environment = make_object<ICoreWebView2Environment>(&environment_table, IID_ICoreWebView2Environment);
    done->lpVtbl->Invoke(done, S_OK, environment);
    environment->lpVtbl->Release(environment);
    done->lpVtbl->Release(done);
  });
  return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  // A null out-pointer answers E_POINTER.
  if (!version) return E_POINTER;
  *version = nullptr;
  // With the runtime marked absent, the call fails and the version stays null.
  if (!record.runtime_installed) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  *version = co_text(L"120.0.0.0");
  return S_OK;
}

// --- for tests ---
__declspec(dllexport) void standin_fail_environment(HRESULT failure) { record.environment_failure = failure; }
// Read only by the version query, so environments can still be created when this is false.
__declspec(dllexport) void standin_set_runtime_installed(BOOL installed) { record.runtime_installed = installed; }

// The top document at `source` posts `text`: handed to the web view's
// message handlers. Answers how many took it.
__declspec(dllexport) int standin_page_message(const wchar_t* source, const wchar_t* text) {
  // The `source` given is handed over as is, whatever the web view now shows.
  int taken = 0;
  // The handlers run from a copy, so a handler that removes itself leaves this loop intact.
  auto handlers = record.message_handlers;
  for (auto& [token, handler] : handlers) {
    // Each handler gets its own arguments, released after its call, so a handler that keeps them
    // must AddRef.
    auto* args = new MessageArgs{};
    args->base.com.lpVtbl = const_cast<ICoreWebView2WebMessageReceivedEventArgsVtbl*>(&args_table);
    args->base.iid = &IID_ICoreWebView2WebMessageReceivedEventArgs;
    args->base.references = 1;
    args->source = source;
    args->text = text;
    handler->lpVtbl->Invoke(handler, the_webview, &args->base.com);
    args->base.com.lpVtbl->Release(&args->base.com);
    // Counts each handler called, whatever the handler did with the message.
    ++taken;
  }
  return taken;
}
// A frame of the page posts `text`: only handlers of that frame
// (ICoreWebView2Frame2) would get it, and the stand-in offers no frames, so
// a back end that listens only to the top document takes nothing.
}

namespace {
void document_says_ready(const std::wstring& source) {
  if (record.source != source) return;  // gone on to another document
  // Each live script carrying the mark makes its own ready message, so two such scripts send two.
  for (const auto& [id, script] : record.scripts) {
    const std::wstring mark = L"var secret = '";
    const auto start = script.find(mark);
    // Scripts without the mark, or with no closing quote, are skipped.
    if (start == std::wstring::npos) continue;
    const auto end = script.find(L'\'', start + mark.size());
    if (end == std::wstring::npos) continue;
    // For example, a script holding "var secret = 'abc';" gives {"secret":"abc","ready":true}.
    const std::wstring ready =
        L"{\"secret\":\"" + script.substr(start + mark.size(), end - start - mark.size()) + L"\",\"ready\":true}";
    // The journal line gives how many handlers took the message, such as "ready 1".
    journal(L"ready", std::to_wstring(standin_page_message(source.c_str(), ready.c_str())));
  }
}
}  // namespace

extern "C" {
// No handler ever gets the message, so this always answers 0.
__declspec(dllexport) int standin_frame_message(const wchar_t*, const wchar_t*) { return 0; }
// The page goes to `uri` on its own (a link, a redirect).
__declspec(dllexport) void standin_navigate(const wchar_t* uri) { play_navigation(uri); }
// The user goes Back or Forward to `uri`: 0 when the host cancelled it.
__declspec(dllexport) int standin_back_or_forward(const wchar_t* uri) {
  // Played at once rather than deferred, and not added to the recorded navigations, since the host
  // did not ask for it.
  return play_navigation(uri, COREWEBVIEW2_NAVIGATION_KIND_BACK_OR_FORWARD) ? 1 : 0;
}

// The page asks for a new window for `uri`: 0 when no handler took it (the
// engine would open its own popup), 1 when handled with no window, 2 when
// handled with a window of the host's.
__declspec(dllexport) int standin_new_window(const wchar_t* uri) {
  // On the stack for one dispatch. Every handler sees the same arguments, so a later handler sees
  // what earlier ones set.
  NewWindowArgs args{};
  args.base.com.lpVtbl = const_cast<ICoreWebView2NewWindowRequestedEventArgsVtbl*>(&new_window_table);
  args.base.iid = &IID_ICoreWebView2NewWindowRequestedEventArgs;
  args.base.references = 1;
  args.uri = uri;
  auto handlers = record.new_window_handlers;
  for (auto& [token, handler] : handlers) handler->lpVtbl->Invoke(handler, the_webview, &args.base.com);
  // A given window decides first: a handler that gives one, whether or not it also sets handled,
  // yields 2.
  return args.window_given ? 2 : args.handled ? 1 : 0;
}
// A process of the engine failed, of `kind` (COREWEBVIEW2_PROCESS_FAILED_KIND).
__declspec(dllexport) void standin_process_failed(int kind) {
  FailureArgs args{};
  args.base.com.lpVtbl = const_cast<ICoreWebView2ProcessFailedEventArgsVtbl*>(&failure_table);
  args.base.iid = &IID_ICoreWebView2ProcessFailedEventArgs;
  args.base.references = 1;
  // The number is cast as is, so a test passes a value of the engine's enum.
  args.kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(kind);
  auto handlers = record.failure_handlers;
  for (auto& [token, handler] : handlers) handler->lpVtbl->Invoke(handler, the_webview, &args.base.com);
}
// The page starts a download the engine would save as `suggested` of
// `total` bytes (0: unknown): the path the host chose, empty when it
// cancelled. `handled` tells whether the host hid the engine's own list.
__declspec(dllexport) const wchar_t* standin_download(const wchar_t* suggested, INT64 total, BOOL* handled) {
  // The previous download loses the reference held here, and lives on only while a handler still
  // holds it.
  if (current_download) download_release(&current_download->base.com);
  current_download = new Download{};
  current_download->base.com.lpVtbl = const_cast<ICoreWebView2DownloadOperationVtbl*>(&download_table);
  current_download->base.iid = &IID_ICoreWebView2DownloadOperation;
  // This reference belongs to `current_download`.
  current_download->base.references = 1;
  current_download->total = total;
  DownloadArgs args{};
  args.base.com.lpVtbl = const_cast<ICoreWebView2DownloadStartingEventArgsVtbl*>(&download_args_table);
  args.base.iid = &IID_ICoreWebView2DownloadStartingEventArgs;
  args.base.references = 1;
  args.download = current_download;
  // Handlers may replace this path, and the last path set is the one answered.
  args.path = suggested;
  auto handlers = record.download_handlers;
  for (auto& [token, handler] : handlers) handler->lpVtbl->Invoke(handler, the_webview, &args.base.com);
  *handled = args.handled;
  // A cancel answers empty text, whatever path was set. The answer is copied into `listed`.
  return listed_text(args.cancel ? std::wstring() : args.path);
}
// The engine writes `bytes` of the current download into `path`.
__declspec(dllexport) void standin_download_write(const wchar_t* path, const char* bytes) {
  // Creates the file or appends to it, with no sharing while it is open.
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  if (file != INVALID_HANDLE_VALUE) {
    // The bytes are taken as NUL-terminated text, so their size comes from strlen.
    WriteFile(file, bytes, static_cast<DWORD>(strlen(bytes)), &written, nullptr);
    CloseHandle(file);
  }
  // Only the bytes actually written are counted, none when the file could not be opened. A
  // download must have been started first.
  current_download->received += written;
}
// The current download ends in `state` (COREWEBVIEW2_DOWNLOAD_STATE).
__declspec(dllexport) void standin_download_end(int state) {
  // Needs a started download. Each StateChanged handler is then called with the download and null
  // arguments.
  current_download->state = static_cast<COREWEBVIEW2_DOWNLOAD_STATE>(state);
  auto handlers = current_download->handlers;
  for (auto& [token, handler] : handlers) handler->lpVtbl->Invoke(handler, &current_download->base.com, nullptr);
}
// False before any download has started.
__declspec(dllexport) BOOL standin_download_cancelled() { return current_download && current_download->cancelled; }
__declspec(dllexport) int standin_reload_count() { return record.reloads; }
__declspec(dllexport) int standin_document_count() { return static_cast<int>(record.documents.size()); }
// `at` throws on an index outside the recorded list, and the same holds for the other indexed
// exports.
__declspec(dllexport) const wchar_t* standin_document(int i) { return listed_text(record.documents.at(i)); }
__declspec(dllexport) int standin_executed_count() { return static_cast<int>(record.executed.size()); }
__declspec(dllexport) const wchar_t* standin_executed(int i) { return listed_text(record.executed.at(i)); }
__declspec(dllexport) int standin_posted_count() { return static_cast<int>(record.posted.size()); }
__declspec(dllexport) const wchar_t* standin_posted(int i) { return listed_text(record.posted.at(i)); }
__declspec(dllexport) int standin_environment_count() { return record.environments; }
__declspec(dllexport) int standin_navigation_count() { return static_cast<int>(record.navigations.size()); }
__declspec(dllexport) const wchar_t* standin_navigation(int i) { return listed_text(record.navigations.at(i)); }
__declspec(dllexport) int standin_script_count() { return static_cast<int>(record.scripts.size()); }
// The scripts added at document creation and not removed, oldest first.
__declspec(dllexport) const wchar_t* standin_script(int i) {
  // Walks `i` entries into the script map in key order, and `i` must be below
  // standin_script_count.
  auto it = record.scripts.begin();
  std::advance(it, i);
  return listed_text(it->second);
}
__declspec(dllexport) const wchar_t* standin_user_data_folder() { return listed_text(record.user_data_folder); }
__declspec(dllexport) HWND standin_parent_window() { return record.parent; }
__declspec(dllexport) RECT standin_bounds() { return record.bounds; }
__declspec(dllexport) BOOL standin_closed() { return record.closed; }
__declspec(dllexport) const wchar_t* standin_source() { return listed_text(record.source); }
__declspec(dllexport) const wchar_t* standin_schemes() { return listed_text(record.schemes); }
__declspec(dllexport) const wchar_t* standin_target_version() { return listed_text(record.target_version); }
__declspec(dllexport) int standin_resource_filter_count() { return static_cast<int>(record.resource_filters.size()); }
__declspec(dllexport) const wchar_t* standin_resource_filter(int i) {
  return listed_text(record.resource_filters.at(i));
}

// The page asks for `uri` (only requests the filters admit reach the
// handlers, as in the engine): the response's status (0: none), headers
// and body through the out-parameters.
__declspec(dllexport) int standin_fetch(const wchar_t* uri, const wchar_t** headers, const char** body, int* size) {
  // Static so the body pointer handed out stays valid until the next fetch.
  static std::string kept_body;
  bool admitted = false;
  for (const auto& filter : record.resource_filters) {
    const std::wstring prefix = filter.substr(0, filter.size() - (filter.ends_with(L"*") ? 1 : 0));
    if (std::wstring(uri).starts_with(prefix)) admitted = true;
  }
  // Without a matching filter, no handler is called and the out-parameters are left untouched.
  if (!admitted) return 0;
  auto* request = new Request{};
  request->base.com.lpVtbl = const_cast<ICoreWebView2WebResourceRequestVtbl*>(&request_table);
  request->base.iid = &IID_ICoreWebView2WebResourceRequest;
  request->base.references = 1;
  request->uri = uri;
  RequestArgs args{};
  args.base.com.lpVtbl = const_cast<ICoreWebView2WebResourceRequestedEventArgsVtbl*>(&request_args_table);
  args.base.iid = &IID_ICoreWebView2WebResourceRequestedEventArgs;
  args.base.references = 1;
  args.request = request;
  auto handlers = record.resource_handlers;
  // Every handler sees the same arguments, so a later handler's response replaces an earlier one.
  for (auto& [token, handler] : handlers) handler->lpVtbl->Invoke(handler, the_webview, &args.base.com);
  int status = 0;
  // Without a response the status stays 0 and the out-parameters are left untouched.
  if (args.response) {
    status = args.response->status;
    *headers = listed_text(args.response->headers);
    kept_body = args.response->body;
    *body = kept_body.data();
    *size = static_cast<int>(kept_body.size());
    // Drops the reference that put_Response took, which frees the response unless a handler kept
    // one.
    response_release(&args.response->base.com);
  }
  // Drops this function's reference, which frees the request unless a handler kept one.
  request_release(&request->base.com);
  return status;
}
}
