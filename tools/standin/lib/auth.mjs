// The hosted sign-in service, as far as the page uses it: password and refresh-token grants, the
// password-reset mail and sign-out, under /auth/v1, with the service's error shapes ({code, msg}
// read through the API-version header) and CORS for pages in a browser.

import { bearerToken, HttpError, readJson, send, sendJson } from './http.mjs';

const API_VERSION = { 'x-supabase-api-version': '2024-01-01' };

function fail(req, res, status, code, msg) {
  sendJson(req, res, status, { code, error_code: code, msg }, API_VERSION);
}

export function authHandler(state, options) {
  return async (req, res, url) => {
    const path = url.pathname;
    const method = req.method ?? 'GET';

    if (req.headers.apikey !== options.authKey) {
      // What the hosted service answers for a wrong or missing project key.
      sendJson(req, res, 401, { message: 'Invalid API key', hint: 'Double check your publishable key.' });
      return;
    }

    if (method === 'POST' && path === '/auth/v1/token') {
      const grant = url.searchParams.get('grant_type');
      const body = await readJson(req);
      if (grant === 'password') {
        const email = typeof body.email === 'string' ? body.email.trim().toLowerCase() : '';
        const user = state.users.get(email);
        if (!user || user.password !== body.password) {
          fail(req, res, 400, 'invalid_credentials', 'Invalid login credentials');
          return;
        }
        if (!user.confirmed) {
          fail(req, res, 400, 'email_not_confirmed', 'Email not confirmed');
          return;
        }
        sendJson(req, res, 200, state.issueSession(user), API_VERSION);
        return;
      }
      if (grant === 'refresh_token') {
        const session = typeof body.refresh_token === 'string' ? state.refresh(body.refresh_token) : null;
        if (!session) {
          fail(req, res, 400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
          return;
        }
        sendJson(req, res, 200, session, API_VERSION);
        return;
      }
      fail(req, res, 400, 'validation_failed', 'Unsupported grant type');
      return;
    }

    if (method === 'POST' && path === '/auth/v1/recover') {
      const body = await readJson(req);
      const email = typeof body.email === 'string' ? body.email.trim().toLowerCase() : '';
      if (!email) {
        fail(req, res, 400, 'validation_failed', 'An email address is required');
        return;
      }
      const user = state.users.get(email);
      if (!user) {
        fail(req, res, 404, 'user_not_found', 'User not found');
        return;
      }
      state.mail.push({ to: email, redirectTo: url.searchParams.get('redirect_to'), at: Date.now() });
      sendJson(req, res, 200, {}, API_VERSION);
      return;
    }

    if (method === 'POST' && path === '/auth/v1/logout') {
      const user = state.verify(bearerToken(req));
      if (!user) {
        fail(req, res, 401, 'no_authorization', 'This endpoint requires a valid Bearer token');
        return;
      }
      state.revokeUser(user.id);
      send(req, res, 204, null, API_VERSION);
      return;
    }

    if (method === 'GET' && path === '/auth/v1/user') {
      const user = state.verify(bearerToken(req));
      if (!user) {
        fail(req, res, 401, 'bad_jwt', 'invalid JWT: unable to parse or verify signature');
        return;
      }
      sendJson(req, res, 200, state.userRecord(user), API_VERSION);
      return;
    }

    throw new HttpError(404, 'Not found');
  };
}
