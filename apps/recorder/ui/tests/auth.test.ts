import { describe, expect, it, vi } from 'vitest';
import {
  accountFields,
  authErrorText,
  ENTER_EMAIL_FIRST,
  ENTER_VALID_EMAIL,
  PASSWORD_TOO_SHORT,
  RESET_REDIRECT,
  sendResetMail,
  submitSignIn,
  submitSignOut,
  type AuthApi,
  type SignInForm,
} from '../src/web/auth';

function form(email: string, password: string) {
  const state = { email, password, busy: false, error: 'old error', notice: 'old notice', busySeen: [] as boolean[] };
  const fields: SignInForm = {
    email,
    password,
    setBusy: (b) => {
      state.busy = b;
      state.busySeen.push(b);
    },
    setError: (t) => (state.error = t),
    setNotice: (t) => (state.notice = t),
    setEmail: (t) => (state.email = t),
    setPassword: (t) => (state.password = t),
  };
  return { fields, state };
}

function fakeAuth(overrides: Partial<Record<keyof AuthApi, unknown>> = {}) {
  return {
    signInWithPassword: vi.fn(async () => ({ data: {}, error: null })),
    resetPasswordForEmail: vi.fn(async () => ({ data: {}, error: null })),
    signOut: vi.fn(async () => ({ error: null })),
    forgetSession: vi.fn(),
    ...overrides,
  } as unknown as AuthApi & Record<string, ReturnType<typeof vi.fn>>;
}

describe('authErrorText', () => {
  it.each([
    [{ code: 'email_not_confirmed', message: 'Email not confirmed' }, 'Check your email to confirm this account.'],
    [{ message: 'Account not confirmed yet' }, 'Check your email to confirm this account.'],
    [{ code: 'over_request_rate_limit', message: 'Request rate limit reached' }, 'Too many attempts. Wait a moment and try again.'],
    [{ message: 'Too Many requests' }, 'Too many attempts. Wait a moment and try again.'],
    // A plain substring test: "rate" inside a longer word counts too.
    [{ message: 'Could not generate token' }, 'Too many attempts. Wait a moment and try again.'],
    [{ code: 'weak_password', message: 'Password should be at least 6 characters.' }, 'Use at least 6 characters.'],
    [{ code: 'invalid_credentials', message: 'Invalid login credentials' }, "That email and password don't match."],
    [{}, "That email and password don't match."],
    [null, "That email and password don't match."],
  ])('%j', (error, text) => {
    expect(authErrorText(error)).toBe(text);
  });
});

describe('submitSignIn', () => {
  it('sends the address trimmed and lower-cased, writes it back and empties the password', async () => {
    const auth = fakeAuth();
    const { fields, state } = form('  Ada@Example.COM ', 'secret1');
    await submitSignIn(auth, fields);
    expect(auth.signInWithPassword).toHaveBeenCalledWith({ email: 'ada@example.com', password: 'secret1' });
    expect(state).toMatchObject({ email: 'ada@example.com', password: '', error: '', busy: false });
    expect(state.busySeen).toEqual([true, false]);
  });

  it.each([
    ['no "@"', 'ada.example.com', 'secret1', ENTER_VALID_EMAIL],
    ['no dot after the "@"', 'ada@example', 'secret1', ENTER_VALID_EMAIL],
    ['a space inside', 'ada lovelace@example.com', 'secret1', ENTER_VALID_EMAIL],
    ['a five-character password', 'ada@example.com', '12345', PASSWORD_TOO_SHORT],
  ])('stops before any request for %s', async (_name, email, password, text) => {
    const auth = fakeAuth();
    const { fields, state } = form(email, password);
    await submitSignIn(auth, fields);
    expect(auth.signInWithPassword).not.toHaveBeenCalled();
    expect(state.error).toBe(text);
    expect(state.busySeen).toEqual([]);
  });

  it('shows the service’s failure in the form’s words and keeps the fields', async () => {
    const auth = fakeAuth({
      signInWithPassword: vi.fn(async () => ({ data: {}, error: { code: 'invalid_credentials', message: 'Invalid login credentials' } })),
    });
    const { fields, state } = form('ada@example.com', 'wrong-one');
    await submitSignIn(auth, fields);
    expect(state).toMatchObject({ error: "That email and password don't match.", password: 'wrong-one', busy: false });
  });

  it('never leaves the form busy when the client throws', async () => {
    const auth = fakeAuth({ signInWithPassword: vi.fn(async () => Promise.reject(new Error('Failed to fetch'))) });
    const { fields, state } = form('ada@example.com', 'secret1');
    await submitSignIn(auth, fields);
    expect(state.busy).toBe(false);
    expect(state.error).toBe("That email and password don't match.");
  });
});

describe('sendResetMail', () => {
  it('asks for the address first', async () => {
    const auth = fakeAuth();
    const { fields, state } = form('   ', '');
    await sendResetMail(auth, fields);
    expect(state).toMatchObject({ error: ENTER_EMAIL_FIRST, notice: '' });
    expect(auth.resetPasswordForEmail).not.toHaveBeenCalled();
  });

  it.each([
    ['an account', null],
    ['no account', { code: 'user_not_found', message: 'User not found' }],
  ])('gives the same notice for %s', async (_name, error) => {
    const auth = fakeAuth({ resetPasswordForEmail: vi.fn(async () => ({ data: {}, error })) });
    const { fields, state } = form(' Ada@Example.com', '');
    await sendResetMail(auth, fields);
    expect(auth.resetPasswordForEmail).toHaveBeenCalledWith('ada@example.com', { redirectTo: RESET_REDIRECT });
    expect(RESET_REDIRECT).toBe('http://127.0.0.1:3000/auth/callback?next=/auth/reset');
    expect(state).toMatchObject({
      notice: 'If an account exists for ada@example.com, a reset link is on its way.',
      error: '',
      busy: false,
    });
  });

  it('shows any other failure and no notice', async () => {
    const auth = fakeAuth({
      resetPasswordForEmail: vi.fn(async () => ({ data: {}, error: { code: 'over_email_send_rate_limit', message: 'Email rate limit exceeded' } })),
    });
    const { fields, state } = form('ada@example.com', '');
    await sendResetMail(auth, fields);
    expect(state).toMatchObject({ error: 'Too many attempts. Wait a moment and try again.', notice: '' });
  });
});

describe('submitSignOut', () => {
  it('does nothing while the updater is locked', async () => {
    const auth = fakeAuth();
    const clear = vi.fn();
    const ended = vi.fn();
    await submitSignOut(auth, true, clear, ended);
    expect(auth.signOut).not.toHaveBeenCalled();
    expect(auth.forgetSession).not.toHaveBeenCalled();
    expect(clear).not.toHaveBeenCalled();
    expect(ended).not.toHaveBeenCalled();
  });

  it.each([
    ['the service signed it out', async () => ({ error: null })],
    ['the service failed', async () => ({ error: { message: 'Failed to fetch' } })],
    ['the client threw', async () => Promise.reject(new Error('broken'))],
  ])('clears the error, tells the service, and ends the session here when %s', async (_name, signOut) => {
    const auth = fakeAuth({ signOut: vi.fn(signOut) });
    const clear = vi.fn();
    const ended = vi.fn();
    await submitSignOut(auth, false, clear, ended);
    expect(clear).toHaveBeenCalled();
    expect(auth.signOut).toHaveBeenCalledTimes(1);
    // The bound given to the service's requests is over once the sign-out has ended here.
    expect((vi.mocked(auth.signOut).mock.calls[0]![0] as AbortSignal).aborted).toBe(true);
    expect(auth.forgetSession).toHaveBeenCalledTimes(1);
    expect(ended).toHaveBeenCalledTimes(1);
  });
});

describe('accountFields', () => {
  const session = (email?: string) => ({ user: { email } }) as never;

  it.each([
    ['a display name', session('ada@example.com'), { displayName: 'Ada Lovelace', avatarUrl: null }, { name: 'Ada Lovelace', email: 'ada@example.com', initial: 'A', avatar: null }],
    ['no display name', session('zoe@example.com'), { displayName: '', avatarUrl: '/avatars/z.png' }, { name: 'zoe@example.com', email: 'zoe@example.com', initial: 'Z', avatar: 'http://127.0.0.1:3000/avatars/z.png' }],
    ['a name that starts with blanks', session('x@example.com'), { displayName: '  émile', avatarUrl: 'http://127.0.0.1:3000/e.png' }, { name: '  émile', email: 'x@example.com', initial: 'É', avatar: 'http://127.0.0.1:3000/e.png' }],
    ['a name of blanks only', session('x@example.com'), { displayName: '   ', avatarUrl: null }, { name: '   ', email: 'x@example.com', initial: '', avatar: null }],
    ['no session and no profile', null, null, { name: '', email: '', initial: '', avatar: null }],
  ])('%s', (_name, s, profile, fields) => {
    expect(accountFields(s, profile)).toEqual(fields);
  });
});

describe('the account picture', () => {
  // The site is the default local stand-in, http://127.0.0.1:3000.
  it.each([
    ['a path on the site', '/avatars/z.png', 'http://127.0.0.1:3000/avatars/z.png'],
    ['a relative path', 'avatars/z.png', 'http://127.0.0.1:3000/avatars/z.png'],
    ['a path that starts with @', '@evil.example/a.png', 'http://127.0.0.1:3000/@evil.example/a.png'],
    ['an address on the site', 'http://127.0.0.1:3000/a.png?v=2', 'http://127.0.0.1:3000/a.png?v=2'],
    ['an address without a scheme', '//evil.example/a.png', null],
    ['the same with backslashes', '\\\\evil.example/a.png', null],
    ['an address of another origin', 'https://cdn.example.test/e.png', null],
    ['the site over another scheme', 'https://127.0.0.1:3000/a.png', null],
    ['another port of the same host', 'http://127.0.0.1:3001/a.png', null],
    ['a script address', 'javascript:alert(1)', null],
    ['a data address', 'data:image/png;base64,AAAA', null],
  ])('%s', (_name, avatarUrl, avatar) => {
    expect(accountFields(null, { displayName: '', avatarUrl }).avatar).toBe(avatar);
  });
});

describe('sessionStorageKey', () => {
  // Sessions stored by earlier builds stay signed in only while the key keeps this form.
  it.each([
    ['http://127.0.0.1:54321', 'sb-127-auth-token'],
    ['https://abcdefgh.example.co', 'sb-abcdefgh-auth-token'],
    ['http://localhost:54321', 'sb-localhost-auth-token'],
  ])('%s -> %s', async (url, key) => {
    const { sessionStorageKey } = await import('../src/web/signin-client');
    expect(sessionStorageKey(url)).toBe(key);
  });
});
