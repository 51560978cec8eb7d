// The sign-in screen's fields and its three actions (sign in, reset mail, sign up), which report
// through the panel's busy flag and error text.

import { useState } from 'react';
import { openSitePage } from '../bridge';
import { sendResetMail, submitSignIn, type AuthApi, type SignInForm } from '../web/auth';
import type { SignInFields } from '../screens/SignInScreen';
import type { PanelStatus } from './usePanelStatus';

export function useSignInForm(api: AuthApi, status: PanelStatus): SignInFields {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [notice, setNotice] = useState('');

  const form: SignInForm = {
    email,
    password,
    setBusy: status.setBusy,
    setError: status.setError,
    setNotice,
    setEmail,
    setPassword,
  };

  return {
    email,
    password,
    showPassword,
    notice,
    onEmail: setEmail,
    onPassword: setPassword,
    onToggleShow: () => setShowPassword((shown) => !shown),
    onSubmit: () => void submitSignIn(api, form),
    onForgot: () => void sendResetMail(api, form),
    onSignUp: () => void openSitePage('/signup'),
  };
}
