// Sign-in, password reset and sign-out as the sign-in form runs them, the texts of their failures,
// and the account fields derived from the session and profile. The sign-in client itself is made
// once in ./signin-client.ts; everything here takes it as an argument.

import type { GoTrueClient, Session } from '@supabase/auth-js';
import { siteUrl } from '../config';
import type { AccountProfile } from './client';
import { siteAddress } from './text';

/** The operations of the sign-in client that the page uses, and nothing else of it. */
export type AuthApi = Pick<GoTrueClient, 'getSession' | 'refreshSession' | 'onAuthStateChange' | 'signInWithPassword' | 'resetPasswordForEmail'> &
  SessionEnd;

/** How a session ends: told to the sign-in service, or here only. */
export interface SessionEnd {
  /** Ends the session with the service, everywhere; its requests are given up once `bound` aborts. */
  signOut(bound: AbortSignal): Promise<{ error: unknown }>;
  /** Removes the stored session from this computer, with no request and no renewal. */
  forgetSession(): void;
}

export const ENTER_VALID_EMAIL = 'Enter a valid email address.';
export const PASSWORD_TOO_SHORT = 'Use at least 6 characters.';
export const ENTER_EMAIL_FIRST = 'Enter your email first.';

/** Where the reset mail's link leads. */
export const RESET_REDIRECT = `${siteUrl}/auth/callback?next=/auth/reset`;

export interface AuthErrorLike {
  code?: string | undefined;
  message?: string | undefined;
}

/** The user's text for a failure of the sign-in service (plain substring tests, first match wins). */
export function authErrorText(error: AuthErrorLike | null | undefined): string {
  const code = typeof error?.code === 'string' ? error.code : '';
  const message = typeof error?.message === 'string' ? error.message : '';
  const text = `${code} ${message}`.toLowerCase();
  if (text.includes('not confirmed') || text.includes('email_not_confirmed')) {
    return 'Check your email to confirm this account.';
  }
  if (text.includes('rate') || text.includes('too many')) return 'Too many attempts. Wait a moment and try again.';
  if (text.includes('at least')) return PASSWORD_TOO_SHORT;
  return "That email and password don't match.";
}

export function normalizeEmail(email: string): string {
  return email.trim().toLowerCase();
}

export function isValidEmail(email: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email);
}

/** The sign-in form's fields and the state its operations set (the main panel's). */
export interface SignInForm {
  email: string;
  password: string;
  setBusy(busy: boolean): void;
  setError(text: string): void;
  setNotice(text: string): void;
  setEmail(text: string): void;
  setPassword(text: string): void;
}

function failureOf(reason: unknown): AuthErrorLike {
  if (reason && typeof reason === 'object') return reason as AuthErrorLike;
  return { message: typeof reason === 'string' ? reason : '' };
}

/**
 * Sends one of the form's requests with the form busy and its error cleared; the failure, if any.
 * `succeeded` writes the form's fields while it is still busy, so that its button never shows
 * enabled in between (the focus would come back to it, and a reader would hear it again, just
 * before it dims for good).
 */
async function requestBusy(
  form: SignInForm,
  request: () => Promise<{ error: AuthErrorLike | null }>,
  succeeded?: () => void,
): Promise<AuthErrorLike | null> {
  form.setBusy(true);
  form.setError('');
  try {
    const { error } = await request();
    if (!error) succeeded?.();
    return error;
  } catch (reason) {
    return failureOf(reason);
  } finally {
    form.setBusy(false);
  }
}

/**
 * The form's submit. On success the session arrives through the change subscription; the form only
 * writes the normalised e-mail back and empties the password.
 */
export async function submitSignIn(auth: AuthApi, form: SignInForm): Promise<void> {
  const email = normalizeEmail(form.email);
  if (!isValidEmail(email)) {
    form.setError(ENTER_VALID_EMAIL);
    return;
  }
  if (form.password.length < 6) {
    form.setError(PASSWORD_TOO_SHORT);
    return;
  }
  const password = form.password;
  const failure = await requestBusy(
    form,
    () => auth.signInWithPassword({ email, password }),
    () => {
      form.setEmail(email);
      form.setPassword('');
    },
  );
  if (failure) form.setError(authErrorText(failure));
}

/** "Forgot password?": the same notice whether or not an account exists for the address. */
export async function sendResetMail(auth: AuthApi, form: SignInForm): Promise<void> {
  const email = normalizeEmail(form.email);
  form.setNotice('');
  if (!isValidEmail(email)) {
    form.setError(ENTER_EMAIL_FIRST);
    return;
  }
  const failure = await requestBusy(form, () => auth.resetPasswordForEmail(email, { redirectTo: RESET_REDIRECT }));
  if (failure && failure.code !== 'user_not_found') {
    form.setError(authErrorText(failure));
    return;
  }
  form.setNotice(`If an account exists for ${email}, a reset link is on its way.`);
}

/**
 * How long the sign-out waits for the sign-in service: past it the session ends on this computer all
 * the same, and the service's requests are given up.
 */
export const SIGN_OUT_BOUND_MS = 3000;

/** Settles with the sign-out's answer, or with a failure once `signal` aborts. */
function untilAborted<T>(answer: Promise<T>, signal: AbortSignal): Promise<T> {
  return new Promise((resolve, reject) => {
    const aborted = () => reject(new Error('The sign-in service did not answer.'));
    if (signal.aborted) aborted();
    signal.addEventListener('abort', aborted, { once: true });
    answer.then(resolve, reject).finally(() => signal.removeEventListener('abort', aborted));
  });
}

/**
 * Signs out, unless the updater is locked, and ends the session here through `endHere`. The service
 * is told within SIGN_OUT_BOUND_MS or not at all; whatever it answered (nothing, a failure, or a
 * renewal of an expired token that never came), the stored session is then removed directly, so the
 * user is never left signed in, nor kept waiting, after asking to sign out.
 */
export async function submitSignOut(auth: AuthApi, locked: boolean, clearError: () => void, endHere: () => void): Promise<void> {
  if (locked) return;
  clearError();
  const bound = new AbortController();
  const timer = setTimeout(() => bound.abort(), SIGN_OUT_BOUND_MS);
  try {
    await untilAborted(auth.signOut(bound.signal), bound.signal);
  } catch {
    // Ended here below all the same.
  } finally {
    clearTimeout(timer);
    bound.abort();
  }
  auth.forgetSession();
  endHere();
}

export interface AccountFields {
  name: string;
  email: string;
  initial: string;
  avatar: string | null;
}

/**
 * Name, e-mail, initial and avatar address shown for the signed-in account. The avatar is an
 * address on the site: one that resolves elsewhere is not shown.
 */
export function accountFields(session: Session | null, profile: AccountProfile | null): AccountFields {
  const email = session?.user?.email ?? '';
  const displayName = profile?.displayName ?? '';
  const first = Array.from((displayName !== '' ? displayName : email).trim())[0] ?? '';
  const avatarUrl = profile?.avatarUrl ?? null;
  return {
    name: displayName !== '' ? displayName : email,
    email,
    initial: first.toUpperCase(),
    avatar: avatarUrl ? siteAddress(avatarUrl, siteUrl) : null,
  };
}
