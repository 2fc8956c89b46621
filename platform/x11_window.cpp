// The Qt-free X11 side of the host-window protocol, over xcb.
#include "platform/x11_window.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

namespace platform::x11 {
namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// xcb hands out replies, errors and events allocated with malloc.
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Longer titles are cut here; 64 KiB in 32-bit units, far beyond any real title.
constexpr std::uint32_t kMaxTitleLongs = 16 * 1024;

// Both title properties of one window, asked for together so that a search over many
// windows costs one round trip rather than two per window.
struct TitleRequest {
  xcb_get_property_cookie_t netWmName;
  xcb_get_property_cookie_t wmName;
};

TitleRequest requestTitle(const Connection& connection, xcb_window_t window) {
  xcb_connection_t* c = connection.get();
  return {xcb_get_property(c, 0, window, connection.atoms().netWmName,
                           connection.atoms().utf8String, 0, kMaxTitleLongs),
          xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0,
                           kMaxTitleLongs)};
}

std::optional<std::string> propertyText(const xcb_get_property_reply_t* reply) {
  if (!reply || reply->type == XCB_ATOM_NONE || reply->format != 8) return std::nullopt;
  const auto* bytes = static_cast<const char*>(xcb_get_property_value(reply));
  return std::string(bytes, static_cast<std::size_t>(xcb_get_property_value_length(reply)));
}

std::optional<std::string> takeTitle(const Connection& connection, const TitleRequest& request) {
  xcb_connection_t* c = connection.get();
  Reply<xcb_get_property_reply_t> netWmName(xcb_get_property_reply(c, request.netWmName, nullptr));
  Reply<xcb_get_property_reply_t> wmName(xcb_get_property_reply(c, request.wmName, nullptr));
  // Asked for as UTF8_STRING, a _NET_WM_NAME of another type comes back with that type
  // and no value; it is not a usable title, so WM_NAME decides.
  if (netWmName && netWmName->type == connection.atoms().utf8String) {
    if (auto text = propertyText(netWmName.get())) return text;
  }
  return propertyText(wmName.get());
}

void discardTitle(const Connection& connection, const TitleRequest& request) {
  xcb_discard_reply(connection.get(), request.netWmName.sequence);
  xcb_discard_reply(connection.get(), request.wmName.sequence);
}

// The window manager's list of managed windows; nothing when no window manager
// publishes one.
std::optional<std::vector<xcb_window_t>> clientList(const Connection& connection) {
  xcb_connection_t* c = connection.get();
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
      c,
      xcb_get_property(c, 0, connection.root(), connection.atoms().netClientList, XCB_ATOM_WINDOW,
                       0, UINT32_MAX / 4),
      nullptr));
  if (!reply || reply->type != XCB_ATOM_WINDOW || reply->format != 32) return std::nullopt;
  const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply.get()));
  const int count = xcb_get_property_value_length(reply.get()) / 4;
  return std::vector<xcb_window_t>(ids, ids + count);
}

std::vector<xcb_window_t> childrenOf(const xcb_query_tree_reply_t* reply) {
  if (!reply) return {};
  const xcb_window_t* children = xcb_query_tree_children(reply);
  return std::vector<xcb_window_t>(children, children + xcb_query_tree_children_length(reply));
}

// The root's children, each followed by its own children.
std::vector<xcb_window_t> twoLevelsBelowRoot(const Connection& connection) {
  xcb_connection_t* c = connection.get();
  Reply<xcb_query_tree_reply_t> top(
      xcb_query_tree_reply(c, xcb_query_tree(c, connection.root()), nullptr));
  const std::vector<xcb_window_t> level1 = childrenOf(top.get());

  std::vector<xcb_query_tree_cookie_t> cookies;
  cookies.reserve(level1.size());
  for (xcb_window_t window : level1) cookies.push_back(xcb_query_tree(c, window));

  std::vector<xcb_window_t> windows;
  for (std::size_t i = 0; i < level1.size(); ++i) {
    windows.push_back(level1[i]);
    // A window destroyed since the root was asked has no children to offer.
    Reply<xcb_query_tree_reply_t> sub(xcb_query_tree_reply(c, cookies[i], nullptr));
    const std::vector<xcb_window_t> level2 = childrenOf(sub.get());
    windows.insert(windows.end(), level2.begin(), level2.end());
  }
  return windows;
}

}  // namespace

Connection::Connection(xcb_connection_t* connection, const xcb_screen_t* screen)
    : connection_(connection), screen_(screen) {}

Connection::~Connection() {
  xcb_disconnect(connection_);
}

std::unique_ptr<Connection> Connection::open(const char* displayName) {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(displayName, &screenNumber);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) {
    xcb_disconnect(c);
    return nullptr;
  }
  std::unique_ptr<Connection> connection(new Connection(c, it.data));

  const char* const names[] = {kHostMessageAtomName.data(), "_NET_WM_NAME", "UTF8_STRING",
                               "_NET_CLIENT_LIST"};
  xcb_intern_atom_cookie_t cookies[std::size(names)];
  for (std::size_t i = 0; i < std::size(names); ++i) {
    cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(names[i])), names[i]);
  }
  xcb_atom_t* const targets[] = {&connection->atoms_.hostMessage, &connection->atoms_.netWmName,
                                 &connection->atoms_.utf8String, &connection->atoms_.netClientList};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
    if (!reply) return nullptr;
    *targets[i] = reply->atom;
  }
  return connection;
}

bool Connection::healthy() const {
  return xcb_connection_has_error(connection_) == 0;
}

void Connection::discardEvents() const {
  while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(connection_)}) {
  }
}

xcb_atom_t internAtom(xcb_connection_t* connection, std::string_view name) {
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      connection,
      xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()),
      nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::optional<std::string> windowTitle(const Connection& connection, xcb_window_t window) {
  return takeTitle(connection, requestTitle(connection, window));
}

xcb_window_t findTopLevelWindow(const Connection& connection, std::string_view title) {
  std::optional<std::vector<xcb_window_t>> managed = clientList(connection);
  const std::vector<xcb_window_t> candidates =
      managed ? std::move(*managed) : twoLevelsBelowRoot(connection);

  std::vector<TitleRequest> requests;
  requests.reserve(candidates.size());
  for (xcb_window_t window : candidates) requests.push_back(requestTitle(connection, window));

  xcb_window_t found = XCB_WINDOW_NONE;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (found != XCB_WINDOW_NONE) {
      discardTitle(connection, requests[i]);
      continue;
    }
    const std::optional<std::string> candidateTitle = takeTitle(connection, requests[i]);
    if (candidateTitle && *candidateTitle == title) found = candidates[i];
  }
  return found;
}

std::optional<Geometry> windowGeometry(const Connection& connection, xcb_window_t window) {
  xcb_connection_t* c = connection.get();
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  if (!geometry) return std::nullopt;
  // A pixmap has a geometry too; translating its coordinates is what fails.
  Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, window, geometry->root, 0, 0), nullptr));
  if (!origin) return std::nullopt;
  return Geometry{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

bool postHostMessage(const Connection& connection, const HostMessage& message) {
  xcb_connection_t* c = connection.get();
  // Destinations 0 and 1 mean "the window under the pointer" and "the focus window" to
  // SendEvent; asking for the geometry first turns them, like any id that is no
  // window, into a plain failure.
  Reply<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(c, xcb_get_geometry(c, message.target), nullptr));
  if (!geometry) return false;

  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = message.target;
  event.type = connection.atoms().hostMessage;
  event.data.data32[0] = message.msg;
  event.data.data32[1] = message.wParam;
  event.data.data32[2] = message.lParam;
  event.data.data32[3] = message.sender;
  static_assert(sizeof(event) == 32, "SendEvent carries exactly 32 bytes");
  // Checked, so that a window destroyed since the geometry reply fails here instead of
  // leaving an error in an event queue nobody reads.
  const xcb_void_cookie_t cookie = xcb_send_event_checked(
      c, 0, message.target, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  Reply<xcb_generic_error_t> error(xcb_request_check(c, cookie));
  return !error && connection.healthy();
}

std::optional<HostMessage> decodeHostMessage(const xcb_generic_event_t* event,
                                             xcb_atom_t hostMessageAtom) {
  // The top bit of response_type only says the event came through SendEvent.
  if (!event || hostMessageAtom == XCB_ATOM_NONE ||
      (event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) {
    return std::nullopt;
  }
  const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
  if (message->type != hostMessageAtom || message->format != 32) return std::nullopt;
  return HostMessage{message->window, message->data.data32[3], message->data.data32[0],
                     message->data.data32[1], message->data.data32[2]};
}

}  // namespace platform::x11
