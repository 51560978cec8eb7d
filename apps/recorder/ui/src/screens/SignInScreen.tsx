// The sign-in screen. It only shows the main panel's sign-in state and hands the user's actions back;
// the screen leaves through the session change that a successful sign-in causes.

import { useEffect, useRef, type FormEvent } from 'react';
import { BrandMark, focusWhenShown, Icon, LiveRegion, useAnnounced, useReason, useRetold } from '../components';

/** The sign-in fields and what the user can do with them. */
export interface SignInFields {
  email: string;
  password: string;
  showPassword: boolean;
  notice: string;
  onEmail(text: string): void;
  onPassword(text: string): void;
  onToggleShow(): void;
  onSubmit(): void;
  onForgot(): void;
  onSignUp(): void;
}

export interface SignInScreenProps {
  form: SignInFields;
  busy: boolean;
  error: string;
}

export function SignInScreen({ form, busy, error }: SignInScreenProps) {
  const { email, password, showPassword, notice } = form;
  const canSubmit = !busy && email.trim() !== '' && password !== '';
  const unfilledText = !busy && !canSubmit ? 'Enter your email and password.' : '';
  const unfilled = useReason(unfilledText);
  // Its description comes and goes as the fields are filled: told again each time.
  const logIn = useRetold<HTMLButtonElement>(unfilledText);
  // The toggle's name changes in place, which the web view does not report.
  const eyeLabel = showPassword ? 'Hide password' : 'Show password';
  useAnnounced(eyeLabel);
  const emailField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (emailField.current) focusWhenShown(emailField.current);
  }, []);
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (canSubmit) form.onSubmit();
  };
  return (
    <section className="si" data-drag-region="">
      {/* The page checks the address itself, with its own words. */}
      <form className="si-body" onSubmit={submit} noValidate>
        <BrandMark />
        <h1>Welcome back</h1>
        <div className="form">
          <input
            className="in"
            id="email"
            type="email"
            inputMode="email"
            autoCapitalize="none"
            autoCorrect="off"
            spellCheck={false}
            autoComplete="username"
            aria-label="Email"
            placeholder="Email"
            ref={emailField}
            value={email}
            onChange={(event) => form.onEmail(event.target.value)}
          />
          <div className="in-wrap">
            <input
              className="in"
              id="password"
              type={showPassword ? 'text' : 'password'}
              autoComplete="current-password"
              aria-label="Password"
              placeholder="Password"
              value={password}
              onChange={(event) => form.onPassword(event.target.value)}
            />
            <button
              type="button"
              className="in-eye"
              aria-label={eyeLabel}
              onClick={form.onToggleShow}
            >
              <Icon name={showPassword ? 'eyeOff' : 'eye'} />
            </button>
          </div>
          <button ref={logIn} type="submit" className="b p tall wide" disabled={!canSubmit} {...unfilled.props}>
            {busy ? 'Please wait' : 'Log in'}
          </button>
          {unfilled.note}
          <LiveRegion assertive>{error !== '' && <p className="error" key={error}>{error}</p>}</LiveRegion>
          {notice !== '' && <p className="notice">{notice}</p>}
          <button type="button" className="lnk fg" disabled={busy} onClick={form.onForgot}>
            Forgot password?
          </button>
        </div>
        <p className="si-sub">
          New here?{' '}
          <button type="button" className="lnk" onClick={form.onSignUp}>
            Sign up
          </button>
        </p>
      </form>
    </section>
  );
}
