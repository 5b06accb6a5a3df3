// The JSON API of the service, as the pages use it (the same calls integrations make).

export class ApiError extends Error {
  constructor(status, message, body) {
    super(message);
    this.status = status;
    this.body = body || {};
  }
}

let onSignedOut = null;
// Called when an answer says the session is gone (401), e.g. after idle time.
export function whenSignedOut(callback) {
  onSignedOut = callback;
}

export async function api(method, path, body) {
  const options = {method, credentials: 'same-origin', headers: {}};
  if (body instanceof Blob) {
    options.body = body;
    options.headers['Content-Type'] = 'application/octet-stream';
  } else if (body !== undefined) {
    options.body = JSON.stringify(body);
    options.headers['Content-Type'] = 'application/json';
  }
  let response;
  try {
    response = await fetch(path, options);
  } catch (error) {
    throw new ApiError(0, 'The service cannot be reached.', {});
  }
  let data = null;
  try {
    data = await response.json();
  } catch {
    data = null;
  }
  if (!response.ok) {
    if (response.status === 401 && onSignedOut && !path.startsWith('/api/v1/session')) onSignedOut();
    throw new ApiError(response.status, (data && data.error) || response.statusText, data);
  }
  return data;
}
