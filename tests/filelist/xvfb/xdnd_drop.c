// A minimal XDND drag source: offers data to a window at a root position
// and drops it if the window accepts, the way a file manager would.
//   xdnd_drop WINDOW X Y TYPE LINE...
// TYPE is "text/uri-list" (LINEs are URIs) or e.g. "text/plain".
// Exit status: 0 dropped and finished, 1 refused, 2 usage, 3 no display,
// 4 no answer.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static Display* dpy;
static Atom A(const char* n) { return XInternAtom(dpy, n, False); }

static void Send(Window target, Window source, Atom type, long l1, long l2,
                 long l3, long l4) {
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.display = dpy;
  e.xclient.window = target;
  e.xclient.message_type = type;
  e.xclient.format = 32;
  e.xclient.data.l[0] = (long)source;
  e.xclient.data.l[1] = l1;
  e.xclient.data.l[2] = l2;
  e.xclient.data.l[3] = l3;
  e.xclient.data.l[4] = l4;
  XSendEvent(dpy, target, False, NoEventMask, &e);
  XFlush(dpy);
}

int main(int argc, char** argv) {
  if (argc < 6) return 2;
  dpy = XOpenDisplay(NULL);
  if (!dpy) return 3;
  Window target = (Window)strtoul(argv[1], NULL, 0);
  int x = atoi(argv[2]), y = atoi(argv[3]);
  char list[65536] = "";
  for (int i = 5; i < argc; ++i) {
    if (strlen(list) + strlen(argv[i]) + 3 > sizeof list) return 2;
    strcat(list, argv[i]);
    strcat(list, "\r\n");
  }
  Window source =
      XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  Atom offered = A(argv[4]);
  // A real server timestamp, as file managers use: the target asks for the
  // data with the position's time, and a stale or zero time can make that
  // request miss the selection we own.
  XSelectInput(dpy, source, PropertyChangeMask);
  XChangeProperty(dpy, source, A("XdndTimestamp"), XA_STRING, 8,
                  PropModeReplace, (unsigned char*)"", 0);
  Time now = CurrentTime;
  for (XEvent pe;;) {
    XWindowEvent(dpy, source, PropertyChangeMask, &pe);
    if (pe.type == PropertyNotify) {
      now = pe.xproperty.time;
      break;
    }
  }
  XSetSelectionOwner(dpy, A("XdndSelection"), source, now);
  Send(target, source, A("XdndEnter"), 5L << 24, (long)offered, 0, 0);
  Send(target, source, A("XdndPosition"), 0, (x << 16) | y, (long)now,
       (long)A("XdndActionCopy"));
  int dropped = 0, done = 0, moves = 0;
  time_t start = time(NULL);
  while (!done && time(NULL) - start < 20) {
    if (!XPending(dpy)) {
      struct timespec ts = {0, 10000000};
      nanosleep(&ts, NULL);
      continue;
    }
    XEvent e;
    XNextEvent(dpy, &e);
    if (e.type == ClientMessage && e.xclient.message_type == A("XdndStatus")) {
      const int accepted = e.xclient.data.l[1] & 1;
      fprintf(stderr, "status: %s\n", accepted ? "accepted" : "refused");
      if (!dropped) {
        if (accepted) {
          dropped = 1;
          Send(target, source, A("XdndDrop"), 0, (long)now, 0, 0);
        } else if (++moves < 10) {
          // A real drag keeps moving and the target may answer a later
          // position differently (it may still be settling after mapping).
          struct timespec ts = {0, 100000000};
          nanosleep(&ts, NULL);
          Send(target, source, A("XdndPosition"), 0, ((x + moves) << 16) | y,
               (long)now, (long)A("XdndActionCopy"));
        } else {
          Send(target, source, A("XdndLeave"), 0, 0, 0, 0);
          return 1;
        }
      }
    } else if (e.type == SelectionRequest) {
      XSelectionRequestEvent* r = &e.xselectionrequest;
      XEvent reply;
      memset(&reply, 0, sizeof reply);
      reply.xselection.type = SelectionNotify;
      reply.xselection.requestor = r->requestor;
      reply.xselection.selection = r->selection;
      reply.xselection.target = r->target;
      reply.xselection.time = r->time;
      reply.xselection.property = None;
      if (r->target == offered) {
        XChangeProperty(dpy, r->requestor, r->property, offered, 8,
                        PropModeReplace, (unsigned char*)list,
                        (int)strlen(list));
        reply.xselection.property = r->property;
      }
      char* target_name = XGetAtomName(dpy, r->target);
      fprintf(stderr, "data requested as %s\n", target_name);
      XFree(target_name);
      XSendEvent(dpy, r->requestor, False, NoEventMask, &reply);
      XFlush(dpy);
    } else if (e.type == ClientMessage &&
               e.xclient.message_type == A("XdndFinished")) {
      fprintf(stderr, "finished\n");
      done = 1;
    }
  }
  XCloseDisplay(dpy);
  return done ? 0 : 4;
}
