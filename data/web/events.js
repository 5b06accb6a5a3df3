// The push channel: one WebSocket to /api/v1/events for the open page, connected again after a
// break (1 s, 2 s, ... up to 10 s) until the page signs out.

export function connectEvents(onMessage, onSignedOut) {
  let socket = null;
  let closed = false;
  let delay = 1000;
  const following = new Map();  // stream -> its request; asked again after every reconnection
  const scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';

  function open() {
    socket = new WebSocket(`${scheme}//${location.host}/api/v1/events`);
    socket.addEventListener('open', () => {
      delay = 1000;
      for (const request of following.values()) socket.send(JSON.stringify(request()));
    });
    socket.addEventListener('message', (event) => {
      let message;
      try {
        message = JSON.parse(event.data);
      } catch {
        return;
      }
      if (message.type === 'signedOut') {
        closed = true;
        onSignedOut();
        return;
      }
      onMessage(message);
    });
    socket.addEventListener('close', () => {
      if (closed) return;
      setTimeout(open, delay);
      delay = Math.min(delay * 2, 10000);
    });
  }
  open();
  const sendNow = (message) => {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(message));
  };
  return {
    // request: a function giving the message to send now (it may say where to go on from).
    follow(name, request = () => ({follow: name})) {
      following.set(name, request);
      sendNow(request());
    },
    unfollow(name) {
      following.delete(name);
      sendNow({unfollow: name});
    },
    close() {
      closed = true;
      if (socket) socket.close();
    },
  };
}
