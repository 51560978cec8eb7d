// The sign-in screen. It only shows the main panel's sign-in state and hands the user's actions back;
// the screen leaves through the session change that a successful sign-in causes.

import type { FormEvent } from 'react';
import { BrandMark, Icon } from '../components';

export interface SignInScreenProps {
  email: string;
  password: string;
  showPassword: boolean;
  busy: boolean;
  error: string;
  notice: string;
  onEmail(text: string): void;
  onPassword(text: string): void;
  onToggleShow(): void;
  onSubmit(): void;
  onForgot(): void;
  onSignUp(): void;
}

export function SignInScreen(props: SignInScreenProps) {
  const { email, password, showPassword, busy, error, notice } = props;
  const canSubmit = !busy && email.trim() !== '' && password !== '';
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (canSubmit) props.onSubmit();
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
            autoFocus
            value={email}
            onChange={(event) => props.onEmail(event.target.value)}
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
              onChange={(event) => props.onPassword(event.target.value)}
            />
            <button
              type="button"
              className="in-eye"
              aria-label={showPassword ? 'Hide password' : 'Show password'}
              onClick={props.onToggleShow}
            >
              <Icon name={showPassword ? 'eyeOff' : 'eye'} />
            </button>
          </div>
          <button type="submit" className="b p tall wide" disabled={!canSubmit}>
            {busy ? 'Please wait' : 'Log in'}
          </button>
          {error !== '' && (
            <p className="error" role="alert">
              {error}
            </p>
          )}
          {notice !== '' && <p className="notice">{notice}</p>}
          <button type="button" className="lnk fg" disabled={busy} onClick={props.onForgot}>
            Forgot password?
          </button>
        </div>
        <p className="si-sub">
          New here?{' '}
          <button type="button" className="lnk" onClick={props.onSignUp}>
            Sign up
          </button>
        </p>
      </form>
    </section>
  );
}
